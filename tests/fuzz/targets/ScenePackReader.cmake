hm_fuzz_target(ScenePackReader SOURCE ScenePackReader.cpp LIBS Scene Effects Graphics Utils Storage DICT ScenePackReader.dict)
