// RIFF WAVE data through the WAVE reader, from memory as a resource is read.
#include <cstdint>
#include <vector>

#include "Sound/CWaveSoundRead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CWaveSoundRead r;
  if (FAILED(r.OpenMemory(data, static_cast<DWORD>(size)))) return 0;
  // The announced size is cut to the data, so a read of all of it stays inside the input.
  if (r.GetSize() > size) __builtin_trap();
  std::vector<BYTE> buffer(4096);
  for (int pass = 0; pass < 2; ++pass) {
    UINT got = 0;
    while (SUCCEEDED(r.Read(static_cast<UINT>(buffer.size()), buffer.data(), &got)) && got > 0) {
    }
    r.Reset();
  }
  return 0;
}
