// Test seams of the DirectSound stand-in: what tests and benchmarks steer and observe in the one
// device of the process. Built into the library Platform_DSoundTestSeams, which the programs do
// not link.
#pragma once

#include <string>

#include "DSound/DSound.h"

namespace Platform {
namespace DSoundTest {

// Every secondary buffer is lost, as when another program takes the device: GetStatus reports
// DSBSTATUS_BUFFERLOST and Play and Lock answer DSERR_BUFFERLOST until Restore.
void LoseBuffers();
// The next n Restore calls fail with DSERR_BUFFERLOST.
void FailRestores(int n);
// What GetSpeakerConfig reports from now on.
void SetSpeakerConfig(DWORD config);
// Buffers (primary and secondary) alive in the process.
unsigned LiveBuffers();
// Whether the shared OpenAL device is open.
bool DeviceOpen();
// Times a playing source ran dry before the mixer refilled it, since the process started.
unsigned Underruns();
// The scheduling the mixer thread of the open device obtained: "SCHED_RR <priority>",
// "nice <value>" or "normal".
std::string MixerPriority();
// Holds the device's lock for ms milliseconds, as a thread that loses its core inside a
// DirectSound call does: the mixer waits for it.
void HoldDeviceLock(unsigned ms);
// Mixers started from now on keep the normal priority (true), or ask for more (false).
void KeepMixerAtNormalPriority(bool normal);

}  // namespace DSoundTest
}  // namespace Platform
