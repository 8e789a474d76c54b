// The RCDATA resources of a module.
#pragma once

#include "Storage/IStorage.h"
#include "Windows/Windows.h"

namespace Storage {

class CResourceStorage : public IStorage {
 public:
  explicit CResourceStorage(HMODULE module = nullptr);  // null: the program itself
  // Names match without regard to case; "#n" names resource number n.
  IStorageFile* Open(const std::string& name) override;
  void Close(IStorageFile* file) override;
  // Over the names Open can open: the RCDATA resources, numbers written "#n".
  bool Find(const std::string& pattern, std::vector<std::string>* names = nullptr) override;
  int64_t GetFileTime(const std::string& name) override;

 private:
  HMODULE m_hModule;
  std::vector<std::string> m_Names;
  bool m_bListed = false;
};

}  // namespace Storage
