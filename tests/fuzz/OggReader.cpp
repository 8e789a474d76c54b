// Ogg Vorbis data through the Ogg reader, from memory as a resource is read.
#include <cstdint>
#include <vector>

#include "Sound/COggSoundRead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  COggSoundRead r;
  if (FAILED(r.OpenMemory(data, static_cast<DWORD>(size)))) return 0;
  std::vector<BYTE> buffer(40960);
  UINT got = 0;
  // A bounded amount: a lying length must not make the run decode for ever.
  for (int pieces = 0; pieces < 64 && SUCCEEDED(r.Read(static_cast<UINT>(buffer.size()), buffer.data(), &got)) && got > 0;
       ++pieces) {
    if (got > buffer.size()) __builtin_trap();
  }
  r.GetRemaining();
  r.Reset();
  r.Read(4096, buffer.data(), &got);
  return 0;
}
