// Test seams of the DirectSound stand-in.
#pragma once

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

}  // namespace DSoundTest
}  // namespace Platform
