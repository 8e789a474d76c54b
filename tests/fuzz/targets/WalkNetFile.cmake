hm_fuzz_target(WalkNetFile SOURCE WalkNetFile.cpp
               LIBS Scripting Scene Effects Graphics Utils Storage Platform_D3DX9 Platform_Windows)
