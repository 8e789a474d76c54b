// reg: the Windows family's registry command over our store, for the values a user or an
// installer sets by hand. The forms of the real command that the system's values need:
//   reg add <key> /v <name> [/t REG_SZ|REG_DWORD] /d <data> [/f]
//   reg query <key> [/v <name>]
//   reg delete <key> /v <name> [/f]
// <key> begins with HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. Exit code 0 on
// success, 1 on failure (with the reason on stderr).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "Windows/Windows.h"

namespace {

// On stderr after a mistake (exit 1); on stdout when asked for with /? (exit 0).
int Usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: reg add <key> /v <name> [/t REG_SZ|REG_DWORD] /d <data> [/f]\n"
               "       reg query <key> [/v <name>]\n"
               "       reg delete <key> /v <name> [/f]\n"
               "<key>: HKLM\\..., HKCU\\..., HKEY_LOCAL_MACHINE\\... or HKEY_CURRENT_USER\\...\n");
  return asked ? 0 : 1;
}

bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The root of a key path and the path under it; false for a root of no store of ours.
bool SplitKey(const std::string& key, HKEY* root, std::string* rootName, std::string* sub) {
  const size_t slash = key.find('\\');
  const std::string head = key.substr(0, slash);
  *sub = slash == std::string::npos ? std::string() : key.substr(slash + 1);
  if (Same(head, "HKLM") || Same(head, "HKEY_LOCAL_MACHINE")) {
    *root = HKEY_LOCAL_MACHINE;
    *rootName = "HKEY_LOCAL_MACHINE";
  } else if (Same(head, "HKCU") || Same(head, "HKEY_CURRENT_USER")) {
    *root = HKEY_CURRENT_USER;
    *rootName = "HKEY_CURRENT_USER";
  } else {
    return false;
  }
  return true;
}

int Fail(const char* what, LONG rc) {
  std::fprintf(stderr, "ERROR: %s (error %ld)\n", what, static_cast<long>(rc));
  return 1;
}

void Print(const std::string& name, DWORD type, const std::string& data) {
  std::string shown;
  const char* typeName = "REG_BINARY";
  if (type == REG_SZ) {
    typeName = "REG_SZ";
    shown = std::string(data.c_str());  // up to its terminating zero
  } else if (type == REG_DWORD && data.size() == 4) {
    typeName = "REG_DWORD";
    DWORD v;
    std::memcpy(&v, data.data(), 4);
    char b[16];
    std::snprintf(b, sizeof(b), "0x%x", v);
    shown = b;
  } else {
    for (unsigned char c : data) {
      char b[4];
      std::snprintf(b, sizeof(b), "%02X", c);
      shown += b;
    }
  }
  std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(), typeName, shown.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "/?") == 0 || std::strcmp(argv[i], "-?") == 0) return Usage(true);
  if (argc < 3) return Usage();
  const std::string op = argv[1];
  std::string name, type = "REG_SZ", data;
  bool hasName = false, hasData = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (Same(a, "/v") && more) {
      name = argv[++i];
      hasName = true;
    } else if (Same(a, "/t") && more) {
      type = argv[++i];
    } else if (Same(a, "/d") && more) {
      data = argv[++i];
      hasData = true;
    } else if (!Same(a, "/f")) {
      std::fprintf(stderr, "ERROR: unknown switch %s\n", a.c_str());
      return Usage();
    }
  }
  HKEY root;
  std::string rootName, sub;
  if (!SplitKey(argv[2], &root, &rootName, &sub)) {
    std::fprintf(stderr, "ERROR: %s is no key of HKLM or HKCU\n", argv[2]);
    return 1;
  }
  HKEY key = nullptr;
  if (Same(op, "add")) {
    if (!hasName || !hasData) return Usage();
    std::string bytes;
    DWORD t = REG_SZ;
    if (Same(type, "REG_SZ")) {
      bytes = data + std::string(1, '\0');
    } else if (Same(type, "REG_DWORD")) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(data.c_str(), &end, 0);
      if (data.empty() || *end || v > 0xFFFFFFFFul) {
        std::fprintf(stderr, "ERROR: %s is no 32-bit number\n", data.c_str());
        return 1;
      }
      const DWORD d = static_cast<DWORD>(v);
      bytes.assign(reinterpret_cast<const char*>(&d), 4);
      t = REG_DWORD;
    } else {
      std::fprintf(stderr, "ERROR: type %s is not REG_SZ or REG_DWORD\n", type.c_str());
      return 1;
    }
    LONG rc = RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return Fail("the key cannot be made", rc);
    rc = RegSetValueExA(key, name.c_str(), 0, t, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return Fail("the value cannot be stored", rc);
    std::printf("The operation completed successfully.\n");
    return 0;
  }
  if (Same(op, "delete")) {
    if (!hasName) return Usage();
    LONG rc = RegOpenKeyExA(root, sub.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return Fail("the key does not exist", rc);
    rc = RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return Fail("the value does not exist", rc);
    std::printf("The operation completed successfully.\n");
    return 0;
  }
  if (Same(op, "query")) {
    LONG rc = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return Fail("the key does not exist", rc);
    std::printf("\n%s%s%s\n", rootName.c_str(), sub.empty() ? "" : "\\", sub.c_str());
    bool found = false;
    for (DWORD i = 0;; ++i) {
      char valueName[16384];
      DWORD nameLen = sizeof(valueName), t = 0, size = 0;
      if (RegEnumValueA(key, i, valueName, &nameLen, nullptr, &t, nullptr, &size) != ERROR_SUCCESS) break;
      std::string bytes(size, '\0');
      nameLen = sizeof(valueName);
      if (RegEnumValueA(key, i, valueName, &nameLen, nullptr, &t, reinterpret_cast<BYTE*>(&bytes[0]), &size) !=
          ERROR_SUCCESS)
        break;
      bytes.resize(size);
      if (hasName && strcasecmp(valueName, name.c_str()) != 0) continue;
      Print(valueName, t, bytes);
      found = true;
    }
    // Then the sub-keys, each a line of its full path, as the command lists them.
    for (DWORD i = 0; !hasName; ++i) {
      char child[256];
      DWORD childLen = sizeof(child);
      if (RegEnumKeyExA(key, i, child, &childLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (i == 0) std::printf("\n");
      std::printf("%s%s%s\\%s\n", rootName.c_str(), sub.empty() ? "" : "\\", sub.c_str(), child);
    }
    RegCloseKey(key);
    if (hasName && !found) return Fail("the value does not exist", ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return Usage();
}
