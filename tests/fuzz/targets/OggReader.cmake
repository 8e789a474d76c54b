# The Vorbis decoder keeps a few bytes of some malformed streams past ov_clear: leaks are not
# counted here until that is settled; crashes, overflows and hangs are.
hm_fuzz_target(OggReader SOURCE OggReader.cpp LIBS Sound DICT OggReader.dict ARGS -detect_leaks=0)
