// Resources from the table that hm_resources links into each program.
#include "Windows/WinResource.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Windows/RuntimeRoot.h"

// Only its address is used, as the program's module handle.
extern "C" char __executable_start;  // first byte of the program image (GNU linkers)

namespace {

// A type or name: a number, or a string compared without regard to case.
struct ResId {
  // text is borrowed from the caller's argument or the resource table, so a ResId must not outlive
  // its source.
  bool numeric = false;
  unsigned long number = 0;
  const char* text = nullptr;
};

// Reads an argument the way the loader does: MAKEINTRESOURCE values and "#" followed by
// decimal digits are numbers; anything else is a string. False for NULL and MAKEINTRESOURCE(0).
bool ParseId(LPCSTR p, ResId* id) {
  // This test must come first: a small integer passed as a pointer cannot be read through.
  if (IS_INTRESOURCE(p)) {
    id->numeric = true;
    id->number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p));
    return id->number != 0;
  }
  // A lone "#" or a mixed form such as "#12a" remains a string.
  if (p[0] == '#' && p[1] != '\0' && std::strspn(p + 1, "0123456789") == std::strlen(p + 1)) {
    id->numeric = true;
    // Long digit runs saturate instead of wrapping onto a real id.
    unsigned long n = 0;
    // "#70000" ends at 65536, one above the largest WORD, so it matches no numeric id; further
    // digits keep it there.
    for (const char* c = p + 1; *c; ++c) n = std::min(n * 10 + static_cast<unsigned long>(*c - '0'), 0x10000ul);
    id->number = n;
    return true;
  }
  id->numeric = false;
  id->text = p;
  return true;
}

// Folds ASCII letters to upper case and compares unsigned bytes, so "_" sorts after the letters.
// It stops at the first difference or at the common end.
int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    const int ux = (x >= 'a' && x <= 'z') ? x - 32 : x, uy = (y >= 'a' && y <= 'z') ? y - 32 : y;
    if (ux != uy || !x) return ux - uy;
  }
}

// "#5" equals MAKEINTRESOURCE(5), but the string "5" does not.
bool Same(const ResId& a, const ResId& b) {
  if (a.numeric != b.numeric) return false;
  return a.numeric ? a.number == b.number : CompareNoCase(a.text, b.text) == 0;
}

// Directory order: strings before numbers, strings without regard to case, numbers ascending.
bool Before(const ResId& a, const ResId& b) {
  if (a.numeric != b.numeric) return !a.numeric;
  return a.numeric ? a.number < b.number : CompareNoCase(a.text, b.text) < 0;
}

ResId TypeOf(const HmResourceEntry& e) {
  ResId id;
  ParseId(e.type, &id);
  return id;
}

ResId NameOf(const HmResourceEntry& e) {
  ResId id;
  ParseId(e.name, &id);
  return id;
}

HMODULE ProgramModule() { return reinterpret_cast<HMODULE>(&__executable_start); }

// A null module stands for the program itself.
bool IsProgram(HMODULE h) { return h == nullptr || h == ProgramModule(); }

// An HRSRC is the address of a table entry. Range and alignment are checked on integers, so null
// or a foreign handle gives nullptr and is not dereferenced.
const HmResourceEntry* EntryOf(HRSRC h) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(h), first = reinterpret_cast<uintptr_t>(hm_resource_table);
  if (p < first || p >= first + hm_resource_count * sizeof(HmResourceEntry)) return nullptr;
  if ((p - first) % sizeof(HmResourceEntry)) return nullptr;
  return &hm_resource_table[(p - first) / sizeof(HmResourceEntry)];
}

// Hands the callback a writable copy of a string id, a MAKEINTRESOURCE value for a number.
LPSTR Pass(const ResId& id, std::string& buffer) {
  // The string pointer lasts only until the next call with the same buffer. The callback may write
  // to it, since the ids themselves still refer to the table.
  if (id.numeric) return MAKEINTRESOURCEA(id.number);
  buffer = id.text;
  return &buffer[0];
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return ProgramModule();
  const std::string exe = Platform::ExecutablePath();
  if (!exe.empty()) {
    const char* base = std::strrchr(exe.c_str(), '/');
    base = base ? base + 1 : exe.c_str();
    std::string asked = lpModuleName;
    // Both separators are accepted, so a Windows path is cut down to its file name too.
    const size_t slash = asked.find_last_of("\\/");
    if (slash != std::string::npos) asked.erase(0, slash + 1);
    auto stem = [](std::string s) {
      // Drops the last extension but keeps a name that merely starts with a dot. For an executable
      // "app", the request "C:\dir\App.EXE" becomes "App" and matches.
      const size_t dot = s.rfind('.');
      if (dot != std::string::npos && dot > 0) s.erase(dot);
      return s;
    };
    if (CompareNoCase(asked.c_str(), base) == 0 || CompareNoCase(stem(asked).c_str(), stem(base).c_str()) == 0)
      return ProgramModule();
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  if (!IsProgram(hModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ResId type, name;
  if (!lpType || !lpName || !ParseId(lpType, &type) || !ParseId(lpName, &name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (hm_resource_count == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // Separates the two failures: no entry of that type, or entries of the type but none with that
  // name. The first match in table order wins.
  bool typeFound = false;
  for (unsigned i = 0; i < hm_resource_count; ++i) {
    const HmResourceEntry& e = hm_resource_table[i];
    if (!Same(TypeOf(e), type)) continue;
    typeFound = true;
    if (Same(NameOf(e), name)) return reinterpret_cast<HRSRC>(const_cast<HmResourceEntry*>(&e));
  }
  SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const HmResourceEntry* e = EntryOf(hResInfo);
  if (!IsProgram(hModule) || !e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Points straight at the linked data without a copy, so there is nothing to release;
  // LockResource hands back the same pointer.
  return const_cast<unsigned char*>(e->data);
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const HmResourceEntry* e = EntryOf(hResInfo);
  if (!IsProgram(hModule) || !e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // end is one past the last byte. A result of 0 can also be an empty resource; the last error is
  // set here only on failure.
  return static_cast<DWORD>(e->end - e->data);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

BOOL FreeResource(HGLOBAL hResData) {
  (void)hResData;
  // FALSE is this call's success value in Win32.
  return FALSE;
}

BOOL EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam) {
  if (!IsProgram(hModule) || !lpEnumFunc) {
    SetLastError(!lpEnumFunc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (hm_resource_count == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  std::vector<ResId> types;
  for (unsigned i = 0; i < hm_resource_count; ++i) {
    const ResId t = TypeOf(hm_resource_table[i]);
    // A type appears once per resource in the table, so repeats are dropped and the callback sees
    // each type once.
    if (std::none_of(types.begin(), types.end(), [&](const ResId& x) { return Same(x, t); })) types.push_back(t);
  }
  std::sort(types.begin(), types.end(), Before);
  std::string buffer;
  for (const ResId& t : types) {
    // A callback returning FALSE ends the enumeration, which is reported as a failure with its own
    // error code.
    if (!lpEnumFunc(ProgramModule(), Pass(t, buffer), lParam)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam) {
  if (!IsProgram(hModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ResId type;
  if (!lpType || !lpEnumFunc || !ParseId(lpType, &type)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hm_resource_count == 0) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  std::vector<ResId> names;
  for (unsigned i = 0; i < hm_resource_count; ++i) {
    // Names are collected and sorted before the first callback, so their order does not depend on
    // the table's.
    if (Same(TypeOf(hm_resource_table[i]), type)) names.push_back(NameOf(hm_resource_table[i]));
  }
  if (names.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::sort(names.begin(), names.end(), Before);
  std::string buffer;
  for (const ResId& n : names) {
    // The type is passed on exactly as the caller gave it, so "#10" stays a string.
    if (!lpEnumFunc(ProgramModule(), lpType, Pass(n, buffer), lParam)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  return TRUE;
}
