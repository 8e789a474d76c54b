// A float's bits in a 32-bit word and back: how Direct3D passes float render states, shader
// constants and vertex data in DWORDs (std::bit_cast of C++20, for these two types).
#pragma once

#include <cstring>

#include "Windows/WinTypes.h"

static_assert(sizeof(DWORD) == sizeof(float), "a float's bits fill a DWORD");

inline DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, sizeof(d));
  return d;
}

inline float BitsFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, sizeof(f));
  return f;
}
