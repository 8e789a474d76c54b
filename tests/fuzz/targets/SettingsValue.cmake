hm_fuzz_target(SettingsValue SOURCE SettingsValue.cpp LIBS Utils DICT SettingsValue.dict)
