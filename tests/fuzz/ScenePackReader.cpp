// Scene packs through the pack reader and the scene builder: the bytes are served as a pack of
// the main storage, parsed, built into a scene and the scene destroyed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 24) return 0;
  MemoryStorage* pInput = Input();
  pInput->m_pData = data;
  pInput->m_nSize = size;
  Scene scene(nullptr);
  scene.ParsePack(kPackName);
  scene.Load(kPackName, nullptr);
  return 0;
}
