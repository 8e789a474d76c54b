hm_fuzz_target(ShaderAssembly SOURCE ShaderAssembly.cpp LIBS Platform_D3DX9 DICT ShaderAssembly.dict)
