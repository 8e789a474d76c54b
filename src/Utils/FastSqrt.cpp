/*
 * Fills the table that FastSqrt looks up, during static initialisation, by taking exact roots of
 * evenly spaced floats across [1, 4) and keeping only their mantissas.
 */
#include "Utils/FastSqrt.h"

#include <cmath>

#include "Windows/FloatBits.h"

uint32_t g_FastSqrtTable[65536];

void FillFastSqrtTable() {
  for (uint32_t i = 0; i < 32768; ++i) {
    for (uint32_t half = 0; half < 2; ++half) {
      // At i = 0 the halves begin at 2.0 and 1.0, whose roots store 0x3504F3 and 0.
      uint32_t bits = (half == 0 ? 0x40000000u : 0x3F800000u) | (i << 8);
      g_FastSqrtTable[half * 32768 + i] = FloatBits(std::sqrt(BitsFloat(bits))) & 0x7FFFFFu;
    }
  }
}

namespace {
struct FillAtStart {
  FillAtStart() { FillFastSqrtTable(); }
} s_fill;
}  // namespace
