hm_fuzz_target(MetaEffect SOURCE MetaEffect.cpp LIBS Effects Graphics Storage Utils DICT MetaEffect.dict)
