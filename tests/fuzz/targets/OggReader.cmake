hm_fuzz_target(OggReader SOURCE OggReader.cpp LIBS Sound)
