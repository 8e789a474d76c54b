hm_fuzz_target(EdidBlock SOURCE EdidBlock.cpp LIBS Platform_Windows DICT EdidBlock.dict)
