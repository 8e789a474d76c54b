/*
 * Builds one shared storage on the first GetMainStorage call; its resources join first, so they
 * are searched first unless another storage is added at the front.
 */
#include "Storage/CMainStorage.h"

#include <memory>

namespace Storage {

CMainStorage::CMainStorage() : m_Resources(nullptr) { AddStorage(&m_Resources); }

namespace {
std::unique_ptr<CMainStorage> s_pMainStorage;
}

CMainStorage* GetMainStorage() {
  if (!s_pMainStorage) s_pMainStorage.reset(new CMainStorage());
  return s_pMainStorage.get();
}

}  // namespace Storage
