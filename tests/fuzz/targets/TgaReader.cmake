hm_fuzz_target(TgaReader SOURCE TgaReader.cpp LIBS Platform_D3DX9)
