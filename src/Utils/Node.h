// The settings tree: registry keys as nodes, their REG_SZ values as typed entries.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Windows/Windows.h"

class Node {
 public:
  // Thrown when a path runs through an entry that is not a subtree.
  struct KeyNotFound {};

  enum EntryType { TYPE_SUBTREE = 0, TYPE_FLOAT = 1, TYPE_INT = 2, TYPE_STRING = 3, TYPE_UNDEFINED = 4 };

  struct Entry {
    Entry();                                 // undefined
    explicit Entry(int value);               // integer
    explicit Entry(const std::string& value);  // string
    explicit Entry(float value);             // float
    static Entry Subtree(bool b64Bit);
    Entry(const Entry& other);
    Entry& operator=(const Entry& other);
    Entry(Entry&&) noexcept;
    Entry& operator=(Entry&&) noexcept;
    ~Entry();

    std::string GetString() const;

    // Owned. The numeric fields of every entry hold its value in both forms (a string entry
    // holds the number it spells, or 0), so a setting stored with another type than its default
    // still reads as that value.
    std::unique_ptr<Node> m_pSubtree;
    float m_fValue = 0.0f;
    int m_iValue = 0;
    std::string m_sValue;
    int m_iType = TYPE_UNDEFINED;
  };

  Node();
  Node(const Node& other);
  Node& operator=(const Node& other);
  ~Node();

  // Gets or creates the entry at a slash-separated path; throws KeyNotFound when the path runs
  // through an entry that is not a subtree.
  Entry& GetEntry(const std::string& path);
  // The entry at path unless it is undefined; then the entry at fallback.
  Entry& GetEntryOr(const std::string& path, const std::string& fallback);
  bool Exists(const std::string& path, int type) const;

  // Merges the registry key into the tree. False, with nothing changed, when the key cannot be
  // opened; false when a subkey cannot be loaded (what was loaded before stays).
  bool LoadKey(HKEY root, const std::string& subKey);
  // Writes the tree under the key in the same text format (subtrees as subkeys; undefined
  // entries are not stored). Values of the key that the tree lacks are left as they are. pError,
  // when given and still ERROR_SUCCESS, receives the Win32 code of the first failure.
  bool SaveKey(HKEY root, const std::string& subKey, LONG* pError = nullptr) const;

  // Merges one stored value ("<type>: <text>", see LoadKey) into the tree; a value it refuses is
  // logged when it was meant as a setting (storedType names the data in that line).
  void LoadValue(const std::string& name, const char* data, size_t size, DWORD storedType = REG_SZ);

  std::map<std::string, Entry> m_Entries;
  bool m_b64Bit;
};
