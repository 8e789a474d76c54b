// The one OpenAL device of the process, shared by the DirectSound stand-in (DSound.cpp) and its
// test seams (DSoundTestSeams.cpp, built into the tests and benchmarks only).
#pragma once

#include <AL/alc.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DSound/DSound.h"

namespace Platform {
namespace DSoundDevice {

class Buffer;  // a secondary buffer

// What the test seams steer; the programs leave it as it starts.
struct Steering {
  int failRestores = 0;         // the next n Restore calls fail with DSERR_BUFFERLOST
  bool normalPriority = false;  // mixers started from now on keep the normal priority
};

// Its lock serialises every call into OpenAL.
struct Device {
  std::recursive_mutex lock;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  unsigned refs = 0;  // IDirectSound8 objects and buffers
  std::vector<Buffer*> buffers;
  std::thread mixer;
  std::atomic<bool> stopMixer{false};
  DWORD speakerConfig = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
  unsigned liveBuffers = 0;  // primary and secondary
  unsigned underruns = 0;    // since the process started
  std::string mixerPriority = "normal";
  Steering steering;
  DS3DLISTENER listener = {sizeof(DS3DLISTENER), {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0},
                           DS3D_DEFAULTDISTANCEFACTOR, DS3D_DEFAULTROLLOFFFACTOR, DS3D_DEFAULTDOPPLERFACTOR};
};
Device& Dev();

// The device taken from the process, as by another program: every secondary buffer stops and is
// lost (GetStatus reports DSBSTATUS_BUFFERLOST, Play and Lock answer DSERR_BUFFERLOST until Restore).
void LoseBuffers();

}  // namespace DSoundDevice
}  // namespace Platform
