hm_fuzz_target(MaterialLuaBlocks SOURCE MaterialLuaBlocks.cpp LIBS Effects Scene Graphics Utils Storage
               DICT MaterialLuaBlocks.dict ARGS -max_len=8192)
