hm_fuzz_target(RegistryFile SOURCE RegistryFile.cpp LIBS Platform_Windows DICT RegistryFile.dict)
