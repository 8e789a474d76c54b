// An ordered set of member storages seen as one.
#pragma once

#include <map>

#include "Storage/IStorage.h"

namespace Storage {

class CMetaStorage : public IStorage {
 public:
  ~CMetaStorage() override;
  IStorageFile* Open(const std::string& name) override;  // the first member that has it
  void Close(IStorageFile* file) override;              // unknown file objects are ignored
  bool Find(const std::string& pattern, std::vector<std::string>* names = nullptr) override;
  int64_t GetFileTime(const std::string& name) override;
  // Members are not owned; their creators keep them alive while they are members.
  void AddStorage(IStorage* storage, bool atFront = false);
  // Takes a member out. Files it opened that are still held stay valid: a later Close
  // destroys them without the removed storage.
  void RemoveStorage(IStorage* storage);

 protected:
  std::vector<IStorage*> m_Members;
  std::map<IStorageFile*, IStorage*> m_OpenFiles;  // null: its storage was removed
};

}  // namespace Storage
