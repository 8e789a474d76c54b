// Files of one disk folder.
#pragma once

#include "Storage/IStorage.h"

namespace Storage {

class CDiskStorage : public IStorage {
 public:
  // Names are relative to the folder: an absolute name, a drive or a ".." part is refused.
  IStorageFile* Open(const std::string& name) override;
  void Close(IStorageFile* file) override;
  bool Find(const std::string& pattern, std::vector<std::string>* names = nullptr) override;
  int64_t GetFileTime(const std::string& name) override;  // of the name in the folder
  // Appends a backslash when the folder does not end in one.
  void SetPath(const std::string& folder);
  const std::string& GetPath() const { return m_Path; }

 private:
  std::string m_Path;
};

// Whether a name stays inside the folder it is looked up in.
bool IsSafeRelativeName(const std::string& name);

}  // namespace Storage
