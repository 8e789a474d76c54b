// A scene on the headless device with geometry objects built from records made here: plain
// meshes of position, normal and texture sets, and skinned ones with three weights and four
// palette indices a vertex.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "common/HeadlessDevice.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"

namespace hmtest {

struct SkinnedVertex {
  float x, y, z;
  float w[3];
  BYTE idx[4];
  float nx, ny, nz;
  float u, v;
};
static_assert(sizeof(SkinnedVertex) == 48, "FVF 0x111C vertices are 48 bytes");
const DWORD kSkinnedFVF = 0x111C;  // XYZB4 with UBYTE4 indices, normal, one texture set

inline void SetIdentityKey(ScenePack::ObjectProperties* p, const std::string& name) {
  p->set_name(name);
  ScenePack::MatrixFrame* f = p->add_matrixframe();
  f->set_time(0);
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  for (int i = 0; i < 16; ++i) f->mutable_matrix()->add_values((&m._11)[i]);
}

inline void FillMesh(ScenePack::Mesh* mesh, DWORD fvf, const void* data, size_t bytes, int count,
                     const std::vector<WORD>& indices) {
  mesh->set_vertexformat(static_cast<int>(fvf));
  mesh->set_numvertices(count);
  mesh->set_vertices(std::string(static_cast<const char*>(data), bytes));
  mesh->set_numindices(static_cast<int>(indices.size()));
  mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
}

class SceneMeshTest : public HeadlessDeviceTest {
 protected:
  void SetUp() override {
    HeadlessDeviceTest::SetUp();
    m_pScene = std::make_unique<Scene>(m_pDevice);
  }
  void TearDown() override {
    m_pScene.reset();
    HeadlessDeviceTest::TearDown();
  }

  // A geometry object of one mesh per entry of frames[0] (more frames: a vertex animation).
  GeomObject* AddObject(const std::string& name, DWORD fvf, const std::vector<std::vector<BYTE>>& frames, int count,
                        const std::vector<WORD>& indices, const std::vector<std::pair<std::string, int>>& bones = {}) {
    ScenePack::GeomObject record;
    SetIdentityKey(record.mutable_object(), name);
    for (size_t f = 0; f < frames.size(); ++f) {
      ScenePack::MeshFrame* frame = record.add_meshframe();
      frame->set_time(static_cast<int>(f * 1000));
      ScenePack::Mesh* mesh = frame->add_mesh();
      FillMesh(mesh, fvf, frames[f].data(), frames[f].size(), count, indices);
      for (const auto& b : bones) {
        ScenePack::Bone* bone = mesh->add_bone();
        bone->set_name(b.first);
        bone->set_index(b.second);
      }
    }
    auto* pObject = new GeomObject(record, m_pScene.get());
    m_pScene->AddObject(pObject);
    return pObject;
  }

  template <class T>
  static std::vector<BYTE> Bytes(const std::vector<T>& v) {
    std::vector<BYTE> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  }

  std::unique_ptr<Scene> m_pScene;
};

}  // namespace hmtest
