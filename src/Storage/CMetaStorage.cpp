/*
 * Passes each request to the member storages in order. Open records which member produced a file,
 * and Close uses that record to return the file to its maker. The record also lets a storage be
 * removed while its files are still held.
 */
#include "Storage/CMetaStorage.h"

#include <algorithm>

#include "Storage/IStorageFile.h"
#include "Utils/CLogFile.h"

namespace Storage {

CMetaStorage::~CMetaStorage() {
  // Members may already be gone at this point (statics at exit), so files still held are
  // destroyed here directly.
  for (auto& kv : m_OpenFiles) delete kv.first;
}

IStorageFile* CMetaStorage::Open(const std::string& name) {
  for (IStorage* member : m_Members) {
    if (IStorageFile* file = member->Open(name)) {
      m_OpenFiles[file] = member;
      return file;
    }
  }
  return nullptr;
}

void CMetaStorage::Close(IStorageFile* file) {
  auto it = m_OpenFiles.find(file);
  if (it == m_OpenFiles.end()) return;
  IStorage* owner = it->second;
  // Forgotten before it is destroyed, so a second Close of the same pointer finds nothing and is
  // ignored.
  m_OpenFiles.erase(it);
  if (owner)
    owner->Close(file);
  else
    delete file;
}

bool CMetaStorage::Find(const std::string& pattern, std::vector<std::string>* names) {
  bool any = false;
  // Every member is asked, even after a match, so a name present in two members is listed twice.
  for (IStorage* member : m_Members)
    if (member->Find(pattern, names)) any = true;
  return any;
}

int64_t CMetaStorage::GetFileTime(const std::string& name) {
  // A time of 0 counts as not found and moves on to the next member.
  for (IStorage* member : m_Members)
    if (int64_t t = member->GetFileTime(name)) return t;
  return 0;
}

void CMetaStorage::AddStorage(IStorage* storage, bool atFront) {
  if (!storage) return;
  if (atFront)
    m_Members.insert(m_Members.begin(), storage);
  else
    m_Members.push_back(storage);
}

void CMetaStorage::RemoveStorage(IStorage* storage) {
  auto it = std::find(m_Members.begin(), m_Members.end(), storage);
  if (it == m_Members.end()) return;
  int held = 0;
  for (auto& kv : m_OpenFiles) {
    if (kv.second == storage) {
      // A null owner tells Close to delete the file itself, without calling a storage that may be
      // gone.
      kv.second = nullptr;
      ++held;
    }
  }
  if (held) g_Log.Printf("Warning: A storage was removed while %i of its files are open.\n", held);
  m_Members.erase(it);
}

}  // namespace Storage
