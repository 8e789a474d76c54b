/*
 * Supplies the storage interfaces' destructors and a default file time of 0, unknown.
 */
#include "Storage/IStorage.h"

#include "Storage/IStorageFile.h"

namespace Storage {

int64_t IStorage::GetFileTime(const std::string&) { return 0; }
IStorage::~IStorage() = default;

IStorageFile::~IStorageFile() = default;

}  // namespace Storage
