// Scene packs where a run takes them: the bytes are served as a pack of the main storage,
// parsed and built into a scene on the in-memory device, then used as the renderer uses its
// scene: hierarchy update, collision trees and ray tests (the walk surface), recursive clones
// (units, butterflies) and a render; the scene is destroyed at the end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzDevice.h"
#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/CMainStorage.h"
#include "Storage/IStorage.h"
#include "Storage/IStorageFile.h"

namespace {

const char kPackName[] = "Fuzz.SSS";

class MemoryFile : public Storage::IStorageFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : m_pData(data), m_nSize(int(size)) {}
  int GetSize() override { return m_nSize; }
  int Read(void* dest, int count) override {
    const int n = std::max(0, std::min(count, m_nSize - m_nPos));
    std::memcpy(dest, m_pData + m_nPos, size_t(n));
    m_nPos += n;
    return n == count ? 1 : 0;
  }
  int Tell() override { return m_nPos; }
  void Seek(int position) override { m_nPos = std::max(0, std::min(position, m_nSize)); }
  const void* GetData(int count) override { return count <= m_nSize - m_nPos ? m_pData + m_nPos : nullptr; }
  void ReleaseData() override {}

 private:
  const uint8_t* m_pData;
  int m_nSize;
  int m_nPos = 0;
};

// Serves the input of the current run under the pack name.
class MemoryStorage : public Storage::IStorage {
 public:
  Storage::IStorageFile* Open(const std::string& name) override {
    return name == kPackName ? new MemoryFile(m_pData, m_nSize) : nullptr;
  }
  void Close(Storage::IStorageFile* file) override { delete file; }
  bool Find(const std::string&, std::vector<std::string>*) override { return false; }

  const uint8_t* m_pData = nullptr;
  size_t m_nSize = 0;
};

MemoryStorage* Input() {
  static MemoryStorage* s_pStorage = [] {
    MemoryStorage* p = new MemoryStorage;
    Storage::GetMainStorage()->AddStorage(p, true);
    return p;
  }();
  return s_pStorage;
}

hmfuzz::Device* g_pDevice = nullptr;

// Bounds the work of one input: a pack of many objects still runs in milliseconds.
const size_t kMaxObjectsUsed = 16;

// Rays down through the object's box (as the walk surface is asked for heights) and one
// along each axis through its centre.
void TestRays(GeomObject* pObject) {
  D3DXVECTOR3 lo, hi, hit;
  pObject->GetBoundingBoxMin(&lo, false);
  pObject->GetBoundingBoxMax(&hi, false);
  const D3DXVECTOR3 centre = (lo + hi) * 0.5f;
  const D3DXVECTOR3 dirs[] = {D3DXVECTOR3(0, -1, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 0, 1),
                              D3DXVECTOR3(0.3f, -1, 0.2f)};
  for (const D3DXVECTOR3& d : dirs) pObject->IntersectRay(&hit, centre - d * 1000.0f, d);
  pObject->IntersectRay(&hit, D3DXVECTOR3(lo.x, hi.y + 1, lo.z), D3DXVECTOR3(0, -1, 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_pDevice = new hmfuzz::Device;
  GetDeviceStateCache()->SetDefaultStates(g_pDevice);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 24) return 0;
  if (!g_pDevice) LLVMFuzzerInitialize(nullptr, nullptr);
  MemoryStorage* pInput = Input();
  pInput->m_pData = data;
  pInput->m_nSize = size;
  {
    Scene scene(g_pDevice);
    scene.ParsePack(kPackName);
    scene.Load(kPackName, nullptr);
    scene.m_pRoot->UpdateHierarchy();
    std::vector<GeomObject*> objects;
    for (const auto& entry : scene.m_Objects) {
      if (objects.size() == kMaxObjectsUsed) break;
      if (entry.second->GetType() == 0 && entry.second != scene.m_pRoot)
        objects.push_back(static_cast<GeomObject*>(entry.second));
    }
    for (GeomObject* pObject : objects) {
      TestRays(pObject);  // the plain path
      pObject->BuildCollisionTrees();
      TestRays(pObject);  // the tree path
    }
    int n = 0;
    for (GeomObject* pObject : objects) {
      const std::string postfix = "_fuzz" + std::to_string(n++);
      pObject->Clone(postfix, &scene, nullptr, n % 2 == 0, true, true);
    }
    scene.Render();
  }
  // The scene's buffers go as a device reset would take them.
  GetVertexBufferManager()->OnLostDevice();
  GetIndexBufferManager()->OnLostDevice();
  return 0;
}
