hm_fuzz_target(TuningFile SOURCE TuningFile.cpp LIBS Utils DICT TuningFile.dict)
