hm_fuzz_target(FontFile SOURCE FontFile.cpp LIBS Graphics DICT FontFile.dict)
