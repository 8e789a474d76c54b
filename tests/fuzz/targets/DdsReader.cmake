hm_fuzz_target(DdsReader SOURCE DdsReader.cpp LIBS Graphics Platform_D3DX9 DICT DdsReader.dict)
