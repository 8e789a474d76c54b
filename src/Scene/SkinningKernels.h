// Vertex kernels of the skinning modifier: each skin vertex blended by up to four palette
// matrices. The SSE kernel works four floats at a time; the scalar one is for processors
// without it and gives the same results to within float rounding.
#pragma once

#include <cstddef>

#include "Windows/Windows.h"

// One bind-pose vertex in world space, 64 bytes, or 80 with texture sets 1 and 2.
struct alignas(16) SkinVertex {
  float position[4];  // x, y, z, 1
  float normal[4];    // x, y, z, 0
  float weights[4];
  float texCoord0[2];
  DWORD numInfluences;   // the slots 0..n-1 are the used ones, n >= 1
  BYTE indices[4];       // palette indices
};
static_assert(sizeof(SkinVertex) == 64, "skin vertex records are 64 bytes");

// Palette entries: 256 row-major 4x4 matrices, the last the identity (what a vertex without
// any bone is blended with).
const size_t kSkinPaletteSize = 256;
const BYTE kNoBone = 255;

namespace SkinKernel {

// Writes per vertex the position, normal and texture set 0 (32 bytes) and, for 80-byte records,
// the 16 bytes of sets 1 and 2 after them; the destination advances by its stride.
void SkinScalar(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride, const float* palette);
// The same, and the bind tangent frames (tangent, binormal: 4 floats each a vertex) into a
// packed tangent stream; each frame keeps its w components.
void SkinWithTangentsScalar(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride,
                            const float* palette, const float* tangents, float* tangentDest);
bool HaveSSE();
void SkinSSE(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride, const float* palette);
void SkinWithTangentsSSE(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride,
                         const float* palette, const float* tangents, float* tangentDest);

}  // namespace SkinKernel
