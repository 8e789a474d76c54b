hm_fuzz_target(LanguageTable SOURCE LanguageTable.cpp LIBS Utils DICT LanguageTable.dict)
