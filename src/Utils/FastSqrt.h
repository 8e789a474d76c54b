// Approximate square root of a non-negative float through a mantissa table.
#pragma once

#include <cstdint>

// 65536 mantissas: [0, 32768) roots of [2, 4), [32768, 65536) roots of [1, 2); indexed by the
// lowest exponent bit and the top 15 mantissa bits. Filled by a static initialiser.
extern uint32_t g_FastSqrtTable[65536];

void FillFastSqrtTable();

inline float FastSqrt(float x) {
  union { float f; uint32_t n; } in{x}, out{0.0f};
  if (in.n == 0) return 0.0f;
  uint32_t index = (in.n >> 8) & 0xFFFFu;
  uint32_t exponent = (((in.n + 0xC0800000u) >> 1) + 0x3F800000u) & 0x7F800000u;
  out.n = exponent | g_FastSqrtTable[index];
  return out.f;
}
