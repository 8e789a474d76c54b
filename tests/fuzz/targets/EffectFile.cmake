hm_fuzz_target(EffectFile SOURCE EffectFile.cpp LIBS Platform_D3DX9 DICT HlslShader.dict)
