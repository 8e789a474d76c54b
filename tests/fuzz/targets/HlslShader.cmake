hm_fuzz_target(HlslShader SOURCE HlslShader.cpp LIBS Platform_D3DX9 DICT HlslShader.dict)
