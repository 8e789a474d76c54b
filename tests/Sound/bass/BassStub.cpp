// A stand-in of the audio library for the player's tests: it records the calls the player makes
// and keeps a channel "playing" until the test ends it. Our own code; no part of the library.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {

// The tests read this through their own copy of the struct, so a change of member here must be
// made in BassPlayerTest.cpp too.
struct StubState {
  unsigned initCalls = 0, freeCalls = 0;
  unsigned globalStreamVolume = 10000;
  std::vector<std::string> plugins;
  std::vector<std::string> opened;  // "mem:<size>" or the file name
  std::vector<int> playing;         // per handle - 1
  std::vector<unsigned> flags;
};
// Lives as long as the loaded module; no function here resets it.
static StubState g_stub;

StubState* StubBass_State() { return &g_stub; }
// Handles count from 1, so handle 1 is entry 0. Handle 0 and unknown handles are ignored.
void StubBass_EndChannel(unsigned handle) {
  if (handle >= 1 && handle <= g_stub.playing.size()) g_stub.playing[handle - 1] = 0;
}

int BASS_Init(int, unsigned, unsigned, void*, const void*) {
  ++g_stub.initCalls;
  return 1;
}
int BASS_Free() {
  ++g_stub.freeCalls;
  return 1;
}
// Only option 5 is kept. Others are accepted and dropped, and read back as 0.
int BASS_SetConfig(unsigned option, unsigned value) {
  if (option == 5) g_stub.globalStreamVolume = value;
  return 1;
}
unsigned BASS_GetConfig(unsigned option) { return option == 5 ? g_stub.globalStreamVolume : 0; }
unsigned BASS_GetVersion() { return 0x02041000; }
unsigned BASS_StreamCreateFile(int mem, const void* file, uint64_t, uint64_t length, unsigned) {
  if (mem) {
    // The data itself is not touched; a resource of 5 bytes is recorded as "mem:5".
    g_stub.opened.push_back("mem:" + std::to_string(length));
  } else {
    FILE* f = std::fopen(static_cast<const char*>(file), "rb");
    // Leaves before any list grows, so a failed open uses up no handle.
    if (!f) return 0;
    std::fclose(f);
    g_stub.opened.push_back(static_cast<const char*>(file));
  }
  // Both lists grow together, so one handle indexes both. The size after the push is the new
  // handle, which is therefore never the 0 of a failure.
  g_stub.playing.push_back(0);
  g_stub.flags.push_back(0);
  return static_cast<unsigned>(g_stub.playing.size());
}
int BASS_StreamFree(unsigned) { return 1; }
int BASS_ChannelPlay(unsigned h, int) {
  if (h < 1 || h > g_stub.playing.size()) return 0;
  g_stub.playing[h - 1] = 1;
  return 1;
}
int BASS_ChannelStop(unsigned h) {
  StubBass_EndChannel(h);
  return 1;
}
// The same code for any failure, which is why the player's messages for the plug-in and for the
// missing file both end in 2.
int BASS_ErrorGetCode() { return 2; }
unsigned BASS_ChannelIsActive(unsigned h) { return h >= 1 && h <= g_stub.playing.size() ? g_stub.playing[h - 1] : 0; }
unsigned BASS_ChannelFlags(unsigned h, unsigned flags, unsigned mask) {
  if (h < 1 || h > g_stub.flags.size()) return 0;
  // Only the bits in the mask change: flags 4 with mask 4 sets that bit, flags 0 with mask 4
  // clears it, and mask 0 merely reads.
  g_stub.flags[h - 1] = (g_stub.flags[h - 1] & ~mask) | (flags & mask);
  return g_stub.flags[h - 1];
}
unsigned BASS_PluginLoad(const char* file, unsigned) {
  // Recorded before the result is chosen, so the list also names the plug-in that fails.
  g_stub.plugins.push_back(file);
  return std::strcmp(file, "bassmidi.dll") == 0 ? 0 : 1;  // one plug-in is missing
}
uint64_t BASS_ChannelGetPosition(unsigned, unsigned) { return 0; }
double BASS_ChannelBytes2Seconds(unsigned, uint64_t) { return 0; }
uint64_t BASS_ChannelGetLength(unsigned, unsigned) { return 0; }
}
