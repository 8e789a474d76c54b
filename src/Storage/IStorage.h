// A storage of named files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Storage {

class IStorageFile;

class IStorage {
 public:
  // A new file object, or null when the name is not here.
  virtual IStorageFile* Open(const std::string& name) = 0;
  // Ends the use of a file object this storage opened and destroys it.
  virtual void Close(IStorageFile* file) = 0;
  // Whether any name matches the pattern (ECMAScript, case-insensitive, whole name); with a
  // list, every match is appended. A bad pattern is logged and matches nothing.
  virtual bool Find(const std::string& pattern, std::vector<std::string>* names = nullptr) = 0;
  // Modification time in seconds since 1970; 0 when unknown.
  virtual int64_t GetFileTime(const std::string& name);
  virtual ~IStorage();
};

}  // namespace Storage
