hm_fuzz_target(WaveReader SOURCE WaveReader.cpp LIBS Sound DICT WaveReader.dict)
