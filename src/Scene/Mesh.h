// One drawable piece of a geometry object: FVF vertices, a 16-bit triangle list, a material, and
// the managed buffers that carry both to the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Graphics/CManagedBuffer.h"
#include "Graphics/RefCounter.h"

namespace ScenePack {
class Mesh;
}
class EffectVariable;
class GeomObject;
class Material;
class Object;
class OccluderSet;
class Scene;

// Positions and normals of one mesh in one frame of a vertex animation.
class SoftwareMesh : public RefCounter {
 public:
  struct TVertex {
    D3DXVECTOR3 m_Position;
    D3DXVECTOR3 m_Normal;
  };
  // The record's vertex format must start with position and normal; a record that does not, or
  // whose data is shorter than its count says, gives an empty frame.
  explicit SoftwareMesh(const ScenePack::Mesh& record);
  std::vector<TVertex> m_Vertices;
};

// Per-vertex skinning data: three weights and four palette indices (255: no bone).
struct alignas(16) TSkinRecord {
  float m_Weights[3];
  BYTE m_Indices[4];
};

class Mesh : public RefCounter {
 public:
  struct TBone {
    std::string m_Name;
    BYTE m_Index;
  };
  struct TTreeNode {
    std::vector<int> m_Triangles;  // three vertex indices each
    std::vector<TTreeNode> m_Children;
    D3DXVECTOR3 m_Centre;
    float m_fEdge;
  };
  enum : DWORD { kSkinBits = 0x100C, kTangentFVF = 0xA0200, kTangentStride = 32 };

  // Whether a record can be built: counts, sizes, indices and bones checked against the data.
  // On refusal *pWhy says what is wrong.
  static bool CheckRecord(const ScenePack::Mesh& record, std::string* pWhy);

  // The record must have passed CheckRecord.
  Mesh(const ScenePack::Mesh& record, Scene* pScene, GeomObject* pOwner, unsigned index, bool singleFrame);
  Mesh(const Mesh& other);
  Mesh& operator=(const Mesh&) = delete;
  ~Mesh() override;

  Mesh* CloneWithOwnVertices();
  void Render(IDirect3DDevice9* pDevice);
  bool IsInFrustum(bool update);
  void TestOccluders(IDirect3DDevice9* pDevice);
  void SetMaterial(Material* pMaterial);
  Material* GetMaterial() const { return m_pMaterial; }
  void SetEnableHardwareSkinning(bool enable);
  void AddBoneNamePostfix(const std::string& postfix);
  // Writes numVertices vertices of the FVF (0: the mesh's own) into the buffer, never more than
  // byteSize bytes.
  void GetVertices(void* pBuffer, unsigned byteSize, DWORD fvf);
  unsigned WholeVertices() const;
  void GetBoundingBoxMin(D3DXVECTOR3* pOut, const D3DXMATRIX& m) const;
  void GetBoundingBoxMax(D3DXVECTOR3* pOut, const D3DXMATRIX& m) const;
  bool IntersectRay(D3DXVECTOR3* pHit, int* pTriangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& dir,
                    const D3DXMATRIX& world);
  void BuildCollisionTree();
  void SetVertexBufferUsage(DWORD usage);
  void BlendFrames(const SoftwareMesh& a, const SoftwareMesh& b, float f);
  void DrawNormals();
  static void SetDebugVectorsLength(float length);

  // Tangent stream (defined with the tangent generator): builds the tangent buffer once, splitting
  // vertices where the tangent frame is not continuous.
  void GenerateTangents();
  void BuildTangents();
  void CreateTangentStream() { GenerateTangents(); }

  // Builds the "BoneInfo" stream from the skin data (index 255 uploads as bone 0, weight 0).
  void BuildBoneInfoBuffer();
  void ResolveBones();
  void SetupHardwareSkinning(IDirect3DDevice9* pDevice, UINT stream);
  // Usage of new vertex buffers: the override, else dynamic for skinned meshes, plus write-only.
  DWORD GetVertexUsage() const;
  std::string GetBufferName() const;

  unsigned GetNumVertices() const { return m_uNumVertices; }
  unsigned GetNumTriangles() const { return m_uNumTriangles; }
  DWORD GetFVF() const { return m_dwFVF; }
  unsigned GetVertexSize() const { return m_uVertexSize; }

  std::shared_ptr<std::vector<BYTE>> m_pVertexData;
  unsigned m_uNumVertices = 0;
  std::shared_ptr<std::vector<WORD>> m_pIndexData;
  unsigned m_uNumTriangles = 0;
  Material* m_pMaterial = nullptr;
  DWORD m_dwFVF = 0;
  std::vector<TSkinRecord> m_SkinData;
  bool m_bTransparent = false;
  std::shared_ptr<CManagedBuffer> m_pVertexBuffer;
  unsigned m_uVertexSize = 0;
  std::shared_ptr<CManagedBuffer> m_pIndexBuffer;
  DWORD m_dwCullMode = 0;
  D3DXVECTOR3 m_BoxMin;
  D3DXVECTOR3 m_BoxMax;
  std::vector<D3DXVECTOR3> m_BoxCorners;
  D3DXPLANE m_LastFrustumPlanes[6];
  D3DXMATRIX m_LastWorld;
  bool m_bInFrustum = true;
  bool m_bFrustumTested = false;
  bool m_bFrustumCulling = true;
  bool m_bFixedFunction = true;
  bool m_bUseMaterial = true;
  std::vector<TBone> m_Bones;
  GeomObject* m_pOwner;
  unsigned m_uIndex;
  std::shared_ptr<CManagedBuffer> m_pTangentBuffer;
  OccluderSet* m_pOccluders = nullptr;
  bool m_bOccluded = false;
  std::vector<int32_t> m_TangentRemap;
  std::vector<uint32_t> m_TangentIndices;
  bool m_bUsageOverride = false;
  DWORD m_dwUsage = 0;
  std::vector<D3DXVECTOR3> m_TreePositions;
  std::shared_ptr<const TTreeNode> m_pTreeRoot;  // shared by copies: built once, never changed
  Scene* m_pScene;
  std::shared_ptr<CManagedBuffer> m_pBoneInfoBuffer;
  std::vector<D3DXMATRIX> m_BindOffsets;
  std::vector<Object*> m_BoneObjects;
  std::vector<D3DXVECTOR4> m_BonePalette;
  bool m_bHardwareSkinning = false;
  Material* m_pPaletteMaterial = nullptr;
  std::weak_ptr<EffectVariable> m_pPaletteVariable;
  bool m_bBonesResolved = false;
  // Set when ResolveBones found every bone; a mesh with missing bones draws unskinned.
  bool m_bBonesValid = false;

 private:
  void CreateBuffers(bool optimise);
  void ComputeBoundingBox();
  void BuildTreeNode(TTreeNode& node, const std::vector<int>& triangles, int depth);
  bool QueryTree(const TTreeNode& node, const D3DXVECTOR3& origin, const D3DXVECTOR3& dir,
                 D3DXVECTOR3* pHit) const;
};

