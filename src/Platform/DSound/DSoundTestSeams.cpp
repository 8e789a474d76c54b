/*
 * Sets and reads fields of the process's one sound device under its recursive lock, so that tests
 * do not race with other threads that take the same lock; LoseBuffers hands over to the device
 * code.
 */
#include "DSound/DSoundTestSeams.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "DSound/DSoundDevice.h"

namespace Platform {
namespace DSoundTest {

using DSoundDevice::Dev;
using Lock = std::lock_guard<std::recursive_mutex>;

void LoseBuffers() { DSoundDevice::LoseBuffers(); }
void FailRestores(int n) {
  Lock g(Dev().lock);
  Dev().steering.failRestores = n;
}
void SetSpeakerConfig(DWORD config) {
  Lock g(Dev().lock);
  Dev().speakerConfig = config;
}
unsigned LiveBuffers() {
  Lock g(Dev().lock);
  return Dev().liveBuffers;
}
bool DeviceOpen() {
  Lock g(Dev().lock);
  return Dev().device != nullptr;
}
unsigned Underruns() {
  Lock g(Dev().lock);
  return Dev().underruns;
}
std::string MixerPriority() {
  Lock g(Dev().lock);
  return Dev().mixerPriority;
}
void HoldDeviceLock(unsigned ms) {
  Lock g(Dev().lock);
  // Sleeping inside the guard's scope is the point: the lock is released only after the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
void KeepMixerAtNormalPriority(bool normal) {
  Lock g(Dev().lock);
  Dev().steering.normalPriority = normal;
}

}  // namespace DSoundTest
}  // namespace Platform
