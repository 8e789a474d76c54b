// The process's storage: the program's resources first, disk folders mounted around them.
#pragma once

#include "Storage/CMetaStorage.h"
#include "Storage/CResourceStorage.h"
#include "Storage/IStorageFile.h"

namespace Storage {

class CMainStorage : public CMetaStorage {
 public:
  CMainStorage();

 private:
  CResourceStorage m_Resources;
};

// Created on first use, destroyed at exit.
CMainStorage* GetMainStorage();

}  // namespace Storage
