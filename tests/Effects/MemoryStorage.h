// A storage of named texts kept in memory, listed in insertion order.
#pragma once

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Storage/IStorage.h"
#include "Storage/IStorageFile.h"

namespace effecttest {

// Holds its own copy of the text, so a file already open keeps reading the old contents after
// MemoryStorage::Set replaces the entry.
class MemoryFile : public Storage::IStorageFile {
 public:
  explicit MemoryFile(std::string data) : m_Data(std::move(data)) {}
  int GetSize() override { return static_cast<int>(m_Data.size()); }
  // Copies what is left when fewer bytes remain than asked for, and returns 1 only for a full
  // read. With 10 bytes, position 8 and count 4, it copies 2, moves to 10 and returns 0.
  int Read(void* dest, int count) override {
    int n = std::max(0, std::min(count, GetSize() - m_nPosition));
    std::memcpy(dest, m_Data.data() + m_nPosition, static_cast<size_t>(n));
    m_nPosition += n;
    return n == count ? 1 : 0;
  }
  int Tell() override { return m_nPosition; }
  void Seek(int position) override { m_nPosition = position; }
  // Points straight into m_Data without moving the position, so the pointer lives only as long as
  // this object.
  const void* GetData(int count) override { return count <= GetSize() - m_nPosition ? m_Data.data() + m_nPosition : nullptr; }
  void ReleaseData() override {}

 private:
  std::string m_Data;
  int m_nPosition = 0;
};

class MemoryStorage : public Storage::IStorage {
 public:
  // Adds a file or replaces its text.
  void Set(const std::string& name, const std::string& text) {
    // Names are compared exactly here but without case in Open. Two names that differ only in case
    // are therefore both stored, and Open returns the one added first.
    for (auto& file : m_Files)
      if (file.first == name) {
        file.second = text;
        return;
      }
    m_Files.emplace_back(name, text);
  }
  Storage::IStorageFile* Open(const std::string& name) override {
    for (const auto& file : m_Files)
      if (EqualNoCase(file.first, name)) {
        ++m_nOpen;
        return new MemoryFile(file.second);
      }
    return nullptr;
  }
  // The caller gives back each pointer from Open here, which keeps m_nOpen balanced; null is
  // accepted and not counted.
  void Close(Storage::IStorageFile* file) override {
    if (file) --m_nOpen;
    delete file;
  }
  // The pattern must match the whole name, ignoring case. Matches are appended to names in
  // insertion order without clearing it first.
  bool Find(const std::string& pattern, std::vector<std::string>* names = nullptr) override {
    std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
    bool any = false;
    for (const auto& file : m_Files)
      if (std::regex_match(file.first, re)) {
        any = true;
        if (names) names->push_back(file.first);
      }
    return any;
  }
  int m_nOpen = 0;  // files opened and not closed

 private:
  static bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // The casts matter because std::tolower is undefined for negative char values.
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  }
  std::vector<std::pair<std::string, std::string>> m_Files;
};

}  // namespace effecttest
