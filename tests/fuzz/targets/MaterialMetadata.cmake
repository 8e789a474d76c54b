hm_fuzz_target(MaterialMetadata SOURCE MaterialMetadata.cpp LIBS Effects Scene Graphics Utils Storage DICT MaterialMetadata.dict)
