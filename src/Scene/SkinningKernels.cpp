/*
 * Blends palette matrices by each vertex's weights and transforms position, normal and, on
 * request, the tangent frame with the result. The work exists twice, as plain loops around SkinOne
 * and as the SSE template SkinSSEImpl, and both must keep the same order of operations and the
 * same output layout. The build decides which is offered: without SSE support the SSE entry points
 * forward to the scalar ones, so callers link either way. The kernels hold no state, and the
 * record stride alone tells them whether texture sets 1 and 2 are present.
 */
#include "Scene/SkinningKernels.h"

#include <cstring>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define HM_SKIN_SSE 1
#endif

namespace SkinKernel {

namespace {

// Row r of the blended matrix, in plain floats.
struct Blend {
  float m[4][4];
};

// Slot 0 starts the sum unconditionally, so a count of 0 acts like 1, and the j < 4 test keeps a
// bad count inside the arrays. With affine palette entries, m[3][3] ends up as the sum of the
// weights used.
inline void BlendScalar(const SkinVertex& v, const float* palette, Blend* out) {
  const float* p = palette + static_cast<size_t>(v.indices[0]) * 16;
  const float w0 = v.weights[0];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = w0 * p[r * 4 + c];
  for (DWORD j = 1; j < v.numInfluences && j < 4; ++j) {
    const float* q = palette + static_cast<size_t>(v.indices[j]) * 16;
    const float w = v.weights[j];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out->m[r][c] = out->m[r][c] + w * q[r * 4 + c];
  }
}

// d = x*M0 + y*M1 + z*M2 (+ M3), lane by lane in the order the SSE kernel uses.
inline void Transform(const Blend& b, const float* v, bool point, float* d) {
  for (int c = 0; c < 4; ++c) {
    float s = v[0] * b.m[0][c] + v[1] * b.m[1][c];
    s = s + v[2] * b.m[2][c];
    if (point) s = s + b.m[3][c];
    d[c] = s;
  }
}

void SkinOne(const BYTE* record, UINT recordStride, BYTE* dest, const float* palette, const float* tangent,
             float* tangentDest) {
  const SkinVertex& v = *reinterpret_cast<const SkinVertex*>(record);
  Blend b;
  BlendScalar(v, palette, &b);
  float p[4], n[4];
  Transform(b, v.position, true, p);
  // Weights of 0.5 and 0.3 scale the whole blend by 0.8; dividing by this 0.8 puts the position
  // back to full scale.
  const float inv = b.m[3][3];
  // The three zeros hold the normal's place until it is computed, so that one copy writes all 32
  // bytes.
  float out[8] = {p[0] / inv, p[1] / inv, p[2] / inv, 0, 0, 0, v.texCoord0[0], v.texCoord0[1]};
  Transform(b, v.normal, false, n);
  out[3] = n[0];
  out[4] = n[1];
  out[5] = n[2];
  std::memcpy(dest, out, 32);
  // Sets 1 and 2 sit at byte 64 of an 80-byte record and go out as one 16-byte block.
  if (recordStride >= 80) std::memcpy(dest + 32, record + 64, 16);
  if (tangent) {
    float t[4], bn[4];
    Transform(b, tangent, false, t);
    Transform(b, tangent + 4, false, bn);
    // Transform has put a blended w here; the bind frame's own value replaces it.
    t[3] = tangent[3];
    bn[3] = tangent[7];
    std::memcpy(tangentDest, t, 16);
    std::memcpy(tangentDest + 4, bn, 16);
  }
}

}  // namespace

void SkinScalar(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride, const float* palette) {
  for (UINT i = 0; i < count; ++i)
    SkinOne(skin + static_cast<size_t>(i) * recordStride, recordStride, dest + static_cast<size_t>(i) * destStride,
            palette, nullptr, nullptr);
}

void SkinWithTangentsScalar(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride,
                            const float* palette, const float* tangents, float* tangentDest) {
  for (UINT i = 0; i < count; ++i)
    SkinOne(skin + static_cast<size_t>(i) * recordStride, recordStride, dest + static_cast<size_t>(i) * destStride,
            palette, tangents + static_cast<size_t>(i) * 8, tangentDest + static_cast<size_t>(i) * 8);
}

#ifdef HM_SKIN_SSE

// Fixed when the program is built; the processor is not asked.
bool HaveSSE() { return true; }

namespace {

// kTangents is a compile-time constant, so the variant without tangents never touches the null
// pointers it is given.
template <bool kTangents>
void SkinSSEImpl(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride, const float* palette,
                 const float* tangents, float* tangentDest) {
  const BYTE* end = skin + static_cast<size_t>(count) * recordStride;
  for (UINT i = 0; i < count; ++i) {
    const BYTE* record = skin + static_cast<size_t>(i) * recordStride;
    // Three records on is 192 or 240 bytes. The test keeps the hint within the records for the
    // last few vertices.
    const BYTE* ahead = record + 3 * static_cast<size_t>(recordStride);
    if (ahead < end) _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_NTA);
    const SkinVertex& v = *reinterpret_cast<const SkinVertex*>(record);
    const float* p = palette + static_cast<size_t>(v.indices[0]) * 16;
    __m128 w = _mm_set1_ps(v.weights[0]);
    // _mm_load_ps faults on an address that is not a multiple of 16; every row of an aligned
    // palette meets this, being 16 bytes long.
    __m128 m0 = _mm_mul_ps(w, _mm_load_ps(p));
    __m128 m1 = _mm_mul_ps(w, _mm_load_ps(p + 4));
    __m128 m2 = _mm_mul_ps(w, _mm_load_ps(p + 8));
    __m128 m3 = _mm_mul_ps(w, _mm_load_ps(p + 12));
    for (DWORD j = 1; j < v.numInfluences && j < 4; ++j) {
      const float* q = palette + static_cast<size_t>(v.indices[j]) * 16;
      w = _mm_set1_ps(v.weights[j]);
      m0 = _mm_add_ps(m0, _mm_mul_ps(w, _mm_load_ps(q)));
      m1 = _mm_add_ps(m1, _mm_mul_ps(w, _mm_load_ps(q + 4)));
      m2 = _mm_add_ps(m2, _mm_mul_ps(w, _mm_load_ps(q + 8)));
      m3 = _mm_add_ps(m3, _mm_mul_ps(w, _mm_load_ps(q + 12)));
    }
    const __m128 pos = _mm_load_ps(v.position);
    // The shuffles 0x00, 0x55 and 0xAA spread x, y and z over all four lanes, giving x*row0 +
    // y*row1 + z*row2.
    __m128 s = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(pos, pos, 0x00), m0), _mm_mul_ps(_mm_shuffle_ps(pos, pos, 0x55), m1));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(pos, pos, 0xAA), m2));
    // Only the position adds the translation row; normals and tangents are directions.
    s = _mm_add_ps(s, m3);
    s = _mm_div_ps(s, _mm_shuffle_ps(m3, m3, 0xFF));
    const __m128 nrm = _mm_load_ps(v.normal);
    __m128 n = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(nrm, nrm, 0x00), m0), _mm_mul_ps(_mm_shuffle_ps(nrm, nrm, 0x55), m1));
    n = _mm_add_ps(n, _mm_mul_ps(_mm_shuffle_ps(nrm, nrm, 0xAA), m2));
    BYTE* d = dest + static_cast<size_t>(i) * destStride;
    // Position, then the normal over its w, then the texture set over the normal's w: 32 bytes.
    _mm_storeu_ps(reinterpret_cast<float*>(d), s);
    // The order of the stores matters: bytes 0-15, then 12-27, then 24-31. Each covers the
    // unwanted w of the one before, and the last ends exactly at 32, so a 32-byte vertex is not
    // overrun.
    _mm_storeu_ps(reinterpret_cast<float*>(d + 12), n);
    std::memcpy(d + 24, v.texCoord0, 8);
    // The aligned load holds because 64 and 80 are multiples of 16; the destination stride need
    // not be one, hence the unaligned store.
    if (recordStride >= 80) _mm_storeu_ps(reinterpret_cast<float*>(d + 32), _mm_load_ps(reinterpret_cast<const float*>(record + 64)));
    if (kTangents) {
      const float* tf = tangents + static_cast<size_t>(i) * 8;
      float* td = tangentDest + static_cast<size_t>(i) * 8;
      for (int k = 0; k < 2; ++k) {
        // Tangent frames come from plain float arrays with no promise of 16-byte alignment.
        const __m128 t = _mm_loadu_ps(tf + 4 * k);
        __m128 r = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(t, t, 0x00), m0), _mm_mul_ps(_mm_shuffle_ps(t, t, 0x55), m1));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_shuffle_ps(t, t, 0xAA), m2));
        // Keep the frame's own w (the stream's 1.0 and the handedness).
        const __m128 hi = _mm_shuffle_ps(r, t, _MM_SHUFFLE(3, 3, 2, 2));  // r.z r.z t.w t.w
        r = _mm_shuffle_ps(r, hi, _MM_SHUFFLE(2, 0, 1, 0));               // r.x r.y r.z t.w
        _mm_storeu_ps(td + 4 * k, r);
      }
    }
  }
}

}  // namespace

void SkinSSE(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride, const float* palette) {
  SkinSSEImpl<false>(count, skin, recordStride, dest, destStride, palette, nullptr, nullptr);
}

void SkinWithTangentsSSE(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride,
                         const float* palette, const float* tangents, float* tangentDest) {
  SkinSSEImpl<true>(count, skin, recordStride, dest, destStride, palette, tangents, tangentDest);
}

#else

bool HaveSSE() { return false; }

void SkinSSE(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride, const float* palette) {
  SkinScalar(count, skin, recordStride, dest, destStride, palette);
}

void SkinWithTangentsSSE(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride,
                         const float* palette, const float* tangents, float* tangentDest) {
  SkinWithTangentsScalar(count, skin, recordStride, dest, destStride, palette, tangents, tangentDest);
}

#endif

}  // namespace SkinKernel
