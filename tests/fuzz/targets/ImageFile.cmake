hm_fuzz_target(ImageFile SOURCE ImageFile.cpp LIBS Platform_D3DX9 DICT ImageFile.dict ARGS -max_len=8192)
