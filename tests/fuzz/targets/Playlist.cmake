hm_fuzz_target(Playlist SOURCE Playlist.cpp LIBS Sound DICT Playlist.dict)
