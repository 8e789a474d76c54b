// Vertices per second of the two skinning kernels over a mesh of four-bone vertices.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Scene/SkinningKernels.h"

namespace {

// Both kernels share this signature: vertex count, source and its stride, destination and its
// stride, then the bone palette.
typedef void (*Kernel)(UINT, const BYTE*, UINT, BYTE*, UINT, const float*);

// Repeats batches of 20 calls until a second has passed, then divides the vertices done by the
// measured time. The clock is read once a batch, which keeps its own cost small: with 20000
// vertices a batch adds 400000. The destination must hold 32 bytes for each vertex.
double Rate(Kernel kernel, const std::vector<SkinVertex>& skin, std::vector<BYTE>* dest, const float* palette) {
  const UINT n = static_cast<UINT>(skin.size());
  // The kernels step through the array as raw bytes, so the stride of 64 has to equal
  // sizeof(SkinVertex).
  const auto* records = reinterpret_cast<const BYTE*>(skin.data());
  kernel(n, records, 64, dest->data(), 32, palette);  // warm the caches
  size_t done = 0;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  while (seconds < 1.0) {
    for (int i = 0; i < 20; ++i) kernel(n, records, 64, dest->data(), 32, palette);
    done += 20 * static_cast<size_t>(n);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return done / seconds;
}

}  // namespace

int main() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  alignas(64) static float palette[kSkinPaletteSize * 16];
  // Each bone takes 16 floats, so bone 2 starts at palette[32]. With row vectors, r times t
  // rotates first and translates afterwards.
  for (size_t b = 0; b < kSkinPaletteSize; ++b) {
    D3DXMATRIX r, t, m;
    D3DXMatrixRotationYawPitchRoll(&r, u(rng), u(rng), u(rng));
    D3DXMatrixTranslation(&t, u(rng), u(rng), u(rng));
    D3DXMatrixMultiply(&m, &r, &t);
    std::memcpy(&palette[b * 16], &m, 64);
  }
  const UINT n = 20000;
  std::vector<SkinVertex> skin(n);
  for (SkinVertex& v : skin) {
    v = SkinVertex{};
    for (int k = 0; k < 3; ++k) v.position[k] = u(rng) * 10, v.normal[k] = u(rng);
    v.position[3] = 1;
    // The four weights add up to 1. Indices run from 0 to 59, so the palette needs at least 60
    // matrices.
    for (int k = 0; k < 4; ++k) v.weights[k] = 0.25f, v.indices[k] = static_cast<BYTE>(rng() % 60);
    v.numInfluences = 4;
  }
  std::vector<BYTE> dest(static_cast<size_t>(n) * 32);
  std::printf("skinning, %u vertices of four bones\n", n);
  std::printf("  scalar: %.1f million vertices/s\n", Rate(&SkinKernel::SkinScalar, skin, &dest, palette) / 1e6);
  std::printf("  SSE:    %.1f million vertices/s%s\n", Rate(&SkinKernel::SkinSSE, skin, &dest, palette) / 1e6,
              SkinKernel::HaveSSE() ? "" : " (scalar: no SSE on this processor)");
  return 0;
}
