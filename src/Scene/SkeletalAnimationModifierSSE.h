// Skins the meshes of one geometry object on the processor: every frame in which time has
// passed, each vertex's bind position and normal (and tangent frame) are blended by up to four
// bone matrices into the mesh's own vertex buffer, which then draws with an identity world.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Scene/Object.h"
#include "Scene/SkinningKernels.h"
#include "Utils/CLocalTimer.h"

class GeomObject;
class Mesh;
class Scene;

class SkeletalAnimationModifierSSE : public ObjectModifier {
 public:
  static const int kBoneTableSize = 255;  // palette indices 0..254; 255 means no bone

  explicit SkeletalAnimationModifierSSE(Scene* pScene, const CLocalTimer& clock = CLocalTimer());
  ~SkeletalAnimationModifierSSE() override;
  SkeletalAnimationModifierSSE(const SkeletalAnimationModifierSSE&) = delete;
  SkeletalAnimationModifierSSE& operator=(const SkeletalAnimationModifierSSE&) = delete;

  void Apply(Object& object) override;
  std::string GetName() override { return "SkeletalAnimationModifierSSE"; }

  void Initialize(GeomObject& object);
  static void SkinVertices(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride,
                           const float* palette);
  static void SkinVerticesWithTangents(UINT count, const BYTE* skin, UINT recordStride, BYTE* dest, UINT destStride,
                                       const float* palette, const float* tangents, float* tangentDest);

  struct TFree {
    void operator()(BYTE* p) const { std::free(p); }
  };
  struct TSkinMesh {
    unsigned meshIndex = 0;
    UINT stride = 64;
    UINT count = 0;
    UINT bytesWritten = 32;  // a destination vertex must hold this many
    std::unique_ptr<BYTE, TFree> vertices;  // 64-byte aligned, count x stride
    std::vector<float> bindTangents;        // tangent then binormal, 4 floats each a vertex
  };
  struct alignas(16) TBone {
    D3DXMATRIX bindOffset;
    Object* pBone = nullptr;
  };

  std::vector<TSkinMesh> m_Meshes;
  TBone m_Bones[kBoneTableSize];
  // 256 entries: index 255 stays the identity, for vertices without any bone; entries without a
  // bone are the identity too, never undefined.
  alignas(64) float m_Palette[kSkinPaletteSize * 16];
  int m_nBoneCount = 0;
  bool m_bInitialised = false;
  bool m_bUpdate = true;  // off: the skin keeps its last pose (an owner that is not seen)
  Scene* m_pScene;
  CLocalTimer m_Clock;
};
