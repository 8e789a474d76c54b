/*
 * Serves the RCDATA resources of one module as named files. Open hands out a CResourceFile over
 * the bytes LockResource gives, and Close destroys it. Find matches patterns against a name list
 * that its first call enumerates and later calls reuse.
 */
#include "Storage/CResourceStorage.h"

#include "Storage/CResourceFile.h"
#include "Utils/CLogFile.h"
#include "Utils/NamePattern.h"

namespace Storage {

CResourceStorage::CResourceStorage(HMODULE module) : m_hModule(module) {}

IStorageFile* CResourceStorage::Open(const std::string& name) {
  if (name.empty()) return nullptr;
  HRSRC info = FindResourceA(m_hModule, name.c_str(), RT_RCDATA);
  if (!info) return nullptr;
  DWORD size = SizeofResource(m_hModule, info);
  HGLOBAL res = LoadResource(m_hModule, info);
  if (!res) return nullptr;
  const unsigned char* data = static_cast<const unsigned char*>(LockResource(res));
  // A null pointer is a failure only when there are bytes to read; an empty resource still opens.
  if (!data && size) {
    FreeResource(res);
    return nullptr;
  }
  // CResourceFile counts in int, so a larger size is cut to the int maximum.
  if (size > 0x7FFFFFFFu) size = 0x7FFFFFFFu;
  return new CResourceFile(data, static_cast<int>(size), res);
}

void CResourceStorage::Close(IStorageFile* file) { delete file; }

static BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  auto* names = reinterpret_cast<std::vector<std::string>*>(param);
  // A numbered resource carries its number in the pointer itself and must not be read as text; 7
  // becomes "#7".
  if (IS_INTRESOURCE(name))
    names->push_back("#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)));
  else
    names->push_back(name);
  return TRUE;
}

bool CResourceStorage::Find(const std::string& pattern, std::vector<std::string>* names) {
  if (!m_bListed) {
    m_bListed = true;
    EnumResourceNamesA(m_hModule, RT_RCDATA, CollectName, reinterpret_cast<LONG_PTR>(&m_Names));
  }
  NamePattern::Pattern re;
  std::string why;
  if (!NamePattern::Compile(pattern, true, &re, &why)) {
    g_Log.Printf("Error: Bad file pattern %s.\n", NamePattern::Refusal(pattern, why).c_str());
    return false;
  }
  bool any = false;
  for (const std::string& n : m_Names) {
    if (!NamePattern::Matches(n, re)) continue;
    // Without a list the first match settles the answer.
    if (!names) return true;
    names->push_back(n);
    any = true;
  }
  return any;
}

int64_t CResourceStorage::GetFileTime(const std::string&) { return 0; }

}  // namespace Storage
