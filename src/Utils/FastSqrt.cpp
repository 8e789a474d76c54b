#include "Utils/FastSqrt.h"

#include <cmath>
#include <cstring>

uint32_t g_FastSqrtTable[65536];

void FillFastSqrtTable() {
  for (uint32_t i = 0; i < 32768; ++i) {
    for (uint32_t half = 0; half < 2; ++half) {
      uint32_t bits = (half == 0 ? 0x40000000u : 0x3F800000u) | (i << 8);
      float v;
      std::memcpy(&v, &bits, sizeof(v));
      float r = std::sqrt(v);
      uint32_t rbits;
      std::memcpy(&rbits, &r, sizeof(rbits));
      g_FastSqrtTable[half * 32768 + i] = rbits & 0x7FFFFFu;
    }
  }
}

namespace {
struct FillAtStart {
  FillAtStart() { FillFastSqrtTable(); }
} s_fill;
}  // namespace
