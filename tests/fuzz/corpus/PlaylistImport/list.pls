[playlist]
File1=etc/hostname
Title1=x
File2=/dev/zero
NumberOfEntries=2
