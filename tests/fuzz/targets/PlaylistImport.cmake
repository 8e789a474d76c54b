hm_fuzz_target(PlaylistImport SOURCE PlaylistImport.cpp LIBS SettingsModule DICT PlaylistImport.dict)
