[playlist]
File1=a.mp3
Title1=A
File2=/b/c.ogg
NumberOfEntries=2
Version=2
