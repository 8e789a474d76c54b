hm_fuzz_target(SceneDescription SOURCE SceneDescription.cpp LIBS hm_scenewriter DICT SceneDescription.dict)
