// The debug camera's viewpoint file: any bytes are refused or read into whole records.
#include <cstddef>
#include <cstdint>

#include "Scene/CControlledCamera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<CControlledCamera::TState, CControlledCamera::kNumStates> states;
  if (!CControlledCamera::ReadStates(data, size, &states)) return 0;
  volatile float sink = 0;
  for (const CControlledCamera::TState& s : states) {
    if (!s.InUse()) continue;
    sink = sink + s.GetPosition().x + s.GetOrientation()._44 + s.GetFloat(CControlledCamera::TState::kFieldOfView);
  }
  return 0;
}
