// Registry stand-in: Win32 results at the edges, the store file, and sharing between processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Windows/RegistryNotices.h"
#include "Windows/RegistryStore.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

namespace R = Platform::Registry;

std::string StorePath() { return Platform::ConfigDir() + "/registry.dat"; }

// Lists the copies that were set aside, or nothing if the folder cannot be opened. Copies pile up
// over the cases of a run, so the tests compare the list or its length before and after instead of
// expecting an absolute count.
std::vector<std::string> CorruptCopies() {
  std::vector<std::string> r;
  DIR* d = opendir(Platform::ConfigDir().c_str());
  if (!d) return r;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "registry.corrupt-", 17) == 0) r.push_back(e->d_name);
  }
  closedir(d);
  return r;
}

// Collects registry warnings instead of printing them.
std::mutex g_warnMutex;
std::vector<std::string> g_warnings;
// The sink is a plain function pointer and can carry no state, hence the global list. The line is
// copied into a string, so the caller's buffer need not outlive the call.
void CollectWarning(const char* line) {
  std::lock_guard<std::mutex> l(g_warnMutex);
  g_warnings.push_back(line);
}

// Fixture for tests that work on an open key with all access. SetUp makes the key under
// HKEY_CURRENT_USER and TearDown closes the handle without deleting the key, so a test must not
// count on a store that is empty elsewhere.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    g_warnings.clear();
    R::SetWarningSink(&CollectWarning);
    // A key of this test only: the cases of one process share a store.
    m_path = std::string("Software\\HmTest\\") + testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &m_key, nullptr));
  }
  // m_key is null if SetUp could not create the key. Clearing the sink and the forced failure here
  // keeps them from reaching the next case, even when a test stopped halfway.
  void TearDown() override {
    if (m_key) RegCloseKey(m_key);
    R::SetWarningSink(nullptr);
    R::SetFailure(0);
  }
  // With withNul false the terminator is left out of the stored bytes: "abc" is then stored as 3
  // bytes instead of 4. The registry keeps the count it is given.
  LONG SetSz(HKEY k, const char* name, const char* text, bool withNul = true) {
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + (withNul ? 1 : 0)));
  }
  // Stores the four bytes as they lie in memory, so on a little-endian machine 0x11223344 is kept
  // as 44 33 22 11.
  LONG SetDword(HKEY k, const char* name, DWORD v) {
    return RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  }
  std::string m_path;
  HKEY m_key = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Keys

TEST_F(RegistryTest, CreateReportsDispositionAndOpenFindsKeyWithoutRegardToCase) {
  HKEY k = nullptr;
  DWORD disp = 0;
  // Neither Deep nor Er exists yet. One call creates both, and the disposition speaks of the last
  // key in the path.
  std::string sub = m_path + "\\Deep\\Er";
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp));
  EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
  RegCloseKey(k);
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);
  RegCloseKey(k);

  // Other case and a backslash at the end must still find the key, and the 64-bit and 32-bit view
  // flags must lead to the same one.
  std::string upper = m_path + "\\DEEP\\er\\";
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, upper.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &k));
  RegCloseKey(k);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, upper.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &k));
  RegCloseKey(k);
  // The name keeps the case it was created with.
  char name[64];
  DWORD cch = sizeof(name);
  // cch goes in as the size of the buffer with room for the NUL and comes out as the length
  // without it, 4 for "Deep".
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(m_key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Deep", name);
  EXPECT_EQ(4u, cch);
}

TEST_F(RegistryTest, RootsAreSeparateTrees) {
  HKEY k = nullptr;
  // SetUp made this path under HKEY_CURRENT_USER only, so finding it under another root would mean
  // that the trees are mixed.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, KEY_READ, &k));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_USERS, m_path.c_str(), 0, KEY_READ, &k));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CLASSES_ROOT, m_path.c_str(), 0, KEY_READ, &k));
}

struct PathCase {
  const char* sub;
  LONG open;
};

TEST_F(RegistryTest, SubKeyPathsAreCheckedLikeWindows) {
  const PathCase cases[] = {
      {"", ERROR_SUCCESS},             // a new handle to the same key
      {nullptr, ERROR_SUCCESS},
      {"Missing", ERROR_FILE_NOT_FOUND},
      {"\\Leading", ERROR_BAD_PATHNAME},
      {"a\\\\b", ERROR_BAD_PATHNAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub ? c.sub : "(null)");
    HKEY k = nullptr;
    EXPECT_EQ(c.open, RegOpenKeyExA(m_key, c.sub, 0, KEY_READ, &k));
    if (c.open == ERROR_SUCCESS) {
      // An empty path gives a handle of its own, so closing it must leave m_key usable for the
      // cases that follow.
      EXPECT_NE(m_key, k);
      EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
    }
  }
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_BAD_PATHNAME,
            RegCreateKeyExA(m_key, "\\x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(m_key, "x", 0, KEY_READ, nullptr));
}

TEST_F(RegistryTest, HandlesAreValidatedAndClosedOnce) {
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_READ, &k));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
  // The handle's value is still in k. Closing it again has to be recognised as an error and must
  // not touch another key.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(k));
  DWORD size = 0;
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(k, "x", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_INVALID_HANDLE, SetDword(k, "x", 1));
  // A number that was not handed out as a handle must be refused by lookup, not followed as a
  // pointer.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegFlushKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234567))));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));  // predefined keys stay usable
  EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(HKEY_CURRENT_USER));
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
  HKEY ro = nullptr, wo = nullptr;
  // Two handles to one key with different rights: the checks below show that the rights belong to
  // the handle, as what one is refused the other may do.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_READ, &ro));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_SET_VALUE, &wo));
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetDword(ro, "v", 1));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(ro, "v"));
  HKEY sub = nullptr;
  // KEY_READ holds no right to create subkeys, so the call must fail although the key could be
  // created through m_key.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(ro, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, SetDword(wo, "v", 1));
  DWORD size = 0;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(wo, "v", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(ro, "v", nullptr, nullptr, nullptr, &size));
  char name[8];
  DWORD cch = sizeof(name);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegEnumKeyExA(wo, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  RegCloseKey(ro);
  RegCloseKey(wo);
}

TEST_F(RegistryTest, DeleteKeyRefusesParentsAndRootsAndOldHandlesSeeTheDeletion) {
  HKEY child = nullptr, grand = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(m_key, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(child, "Grand", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &grand, nullptr));
  // Child still holds Grand, and a key with subkeys cannot be deleted; the order below is
  // therefore Grand first, then Child.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(m_key, "Child"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(m_key, "Nope"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyA(m_key, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, ""));
  // The name may be a path below the handle and is compared without regard to case.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(m_key, "child\\GRAND"));
  // The handle outlives its key. It reports ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE, and it
  // still has to be closed, as the end of the test does.
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(grand, "v", 1));
  DWORD n = 99;
  EXPECT_EQ(ERROR_KEY_DELETED,
            RegQueryInfoKeyA(grand, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(child, ""));  // the handle's own key
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(m_key, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr));
  // n is the number of subkeys of m_key. Zero shows that both deletions reached the tree and not
  // just the handles.
  EXPECT_EQ(0u, n);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(grand));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
}

// ---------------------------------------------------------------------------------------------
// Values

struct QueryCase {
  const char* label;
  const char* name;     // value name (nullptr: the default value)
  int buffer;           // bytes offered; -1: no buffer (size query)
  LONG rc;
  DWORD type;           // expected type (also reported with ERROR_MORE_DATA)
  DWORD size;           // expected *lpcbData afterwards
  const char* bytes;    // expected data when rc == ERROR_SUCCESS and a buffer was given
};

TEST_F(RegistryTest, QueryValueEdgeCases) {
  ASSERT_EQ(ERROR_SUCCESS, SetSz(m_key, "Text", "abc"));            // 4 bytes with its NUL
  ASSERT_EQ(ERROR_SUCCESS, SetSz(m_key, "Bare", "abc", false));     // 3 bytes, no NUL
  ASSERT_EQ(ERROR_SUCCESS, SetSz(m_key, "Empty", "", false));       // 0 bytes
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "Number", 0x11223344));
  // The bytes include a NUL, 0xFF, a percent sign and a blank, which a text store has to escape to
  // give them back unchanged.
  const BYTE bin[5] = {0, 1, 0xFF, '%', ' '};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, "Blob", 0, REG_BINARY, bin, sizeof(bin)));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, "Nothing", 0, REG_BINARY, nullptr, 0));
  ASSERT_EQ(ERROR_SUCCESS, SetSz(m_key, nullptr, "dflt"));

  const QueryCase cases[] = {
      {"size query of a string counts its NUL", "Text", -1, ERROR_SUCCESS, REG_SZ, 4, nullptr},
      {"exact buffer", "Text", 4, ERROR_SUCCESS, REG_SZ, 4, "abc\0"},
      {"large buffer reports the real size", "Text", 64, ERROR_SUCCESS, REG_SZ, 4, "abc\0"},
      {"one byte short", "Text", 3, ERROR_MORE_DATA, REG_SZ, 4, nullptr},
      {"zero-sized buffer", "Text", 0, ERROR_MORE_DATA, REG_SZ, 4, nullptr},
      {"names compare without case", "tEXT", 4, ERROR_SUCCESS, REG_SZ, 4, "abc\0"},
      {"string stored without NUL", "Bare", 64, ERROR_SUCCESS, REG_SZ, 3, "abc"},
      {"empty string", "Empty", 8, ERROR_SUCCESS, REG_SZ, 0, ""},
      {"dword", "Number", 4, ERROR_SUCCESS, REG_DWORD, 4, "\x44\x33\x22\x11"},
      {"dword too small", "Number", 2, ERROR_MORE_DATA, REG_DWORD, 4, nullptr},
      {"binary bytes kept exactly", "Blob", 5, ERROR_SUCCESS, REG_BINARY, 5, "\0\1\xFF% "},
      {"zero-length binary", "Nothing", 0, ERROR_SUCCESS, REG_BINARY, 0, ""},
      {"default value by empty name", "", 16, ERROR_SUCCESS, REG_SZ, 5, "dflt\0"},
      {"default value by null name", nullptr, 16, ERROR_SUCCESS, REG_SZ, 5, "dflt\0"},
      {"missing value", "Missing", 16, ERROR_FILE_NOT_FOUND, 0xDEAD, 16, nullptr},
      {"missing value, size query", "Missing", -1, ERROR_FILE_NOT_FOUND, 0xDEAD, 16, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BYTE buf[64];
    // The fill shows what a call wrote. After a good read the byte behind the data must still be
    // 0xCC, and after ERROR_MORE_DATA the first byte must be too.
    std::memset(buf, 0xCC, sizeof(buf));
    // The type and, for size queries, the 16 below are marks. A missing value must leave both as
    // they were, which is why its cases expect 0xDEAD and 16.
    DWORD type = 0xDEAD;
    DWORD size = c.buffer < 0 ? 16 : static_cast<DWORD>(c.buffer);
    LONG rc = RegQueryValueExA(m_key, c.name, nullptr, &type, c.buffer < 0 ? nullptr : buf, &size);
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.size, size);
    if (c.bytes && c.buffer >= 0) {
      EXPECT_EQ(0, std::memcmp(buf, c.bytes, c.size));
      EXPECT_EQ(0xCC, buf[c.size]) << "wrote past the data";
    }
    if (rc == ERROR_MORE_DATA) {
      EXPECT_EQ(0xCC, buf[0]) << "a short buffer must stay untouched";
    }
  }

  DWORD size = 4;
  BYTE b[4];
  // A data buffer without a size variable is refused, since the call could not know how much it
  // may write. Both pointers null is allowed, as the query for the type alone shows.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(m_key, "Text", nullptr, nullptr, b, nullptr));
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(m_key, "Text", &reserved, nullptr, b, &size));
  // Existence and type only.
  DWORD type = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(m_key, "Number", nullptr, &type, nullptr, nullptr));
  EXPECT_EQ(REG_DWORD, type);
  // Three bytes are announced but there is no data to take them from. The same null pointer with a
  // size of 0 was accepted above for "Nothing".
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExA(m_key, "x", 0, REG_BINARY, nullptr, 3));
}

TEST_F(RegistryTest, TypesAreKeptApartAndReplacedWholesale) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "V", 7));
  ASSERT_EQ(ERROR_SUCCESS, SetSz(m_key, "v", "7"));  // same value, other case: replaced, not added
  DWORD type = 0, size = 16;
  char buf[16];
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(m_key, "V", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(2u, size);
  const ULONGLONG q = 0x0102030405060708ull;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, "Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8));
  const BYTE odd[3] = {1, 2, 3};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, "Odd", 0, 0x4242, odd, 3));  // unknown types are raw bytes
  size = 16;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(m_key, "Odd", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size));
  EXPECT_EQ(0x4242u, type);
  EXPECT_EQ(3u, size);
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  // V, Q and Odd. A fourth would mean that writing "v" added a value beside "V" instead of
  // replacing it.
  EXPECT_EQ(3u, values);
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "A", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "B", 2));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(m_key, "a"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(m_key, "A"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(m_key, nullptr));  // no default value set
  DWORD size = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(m_key, "A", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(m_key, "B", nullptr, nullptr, nullptr, &size));
}

TEST_F(RegistryTest, EnumerationAndInfoAgree) {
  // Created out of order, so the sorted order checked below cannot come from the order of
  // creation.
  for (const char* n : {"zeta", "Alpha", "mid"}) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(m_key, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegCloseKey(k);
  }
  ASSERT_EQ(ERROR_SUCCESS, SetSz(m_key, "Second", "xy"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "First", 5));
  const BYTE big[40] = {};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, "LongestName", 0, REG_BINARY, big, sizeof(big)));

  // cchClass enters as a buffer size and must come back as 0, with cls emptied, as these keys have
  // no class.
  DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0, cchClass = 5;
  char cls[8] = "junk";
  FILETIME ft{};
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(m_key, cls, &cchClass, nullptr, &subKeys, &maxSub, nullptr, &values,
                                            &maxName, &maxData, nullptr, &ft));
  EXPECT_EQ(3u, subKeys);
  // The longest lengths are counted without the terminating NUL, so a caller has to add one for
  // its buffer.
  EXPECT_EQ(5u, maxSub);   // "Alpha"
  EXPECT_EQ(3u, values);
  EXPECT_EQ(11u, maxName);  // "LongestName"
  EXPECT_EQ(40u, maxData);
  EXPECT_EQ(0u, cchClass);
  EXPECT_STREQ("", cls);
  EXPECT_NE(0u, ft.dwHighDateTime);

  // Subkeys come sorted without regard to case.
  const char* order[] = {"Alpha", "mid", "zeta"};
  for (DWORD i = 0; i < 3; ++i) {
    char name[16];
    DWORD cch = sizeof(name);
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(m_key, i, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(order[i], name);
  }
  char name[16];
  DWORD cch = sizeof(name);
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(m_key, 3, name, &cch, nullptr, nullptr, nullptr, nullptr));
  cch = 5;  // "Alpha" needs 6 with its NUL
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(m_key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));

  // Values come in creation order, with data as RegQueryValueExA gives it.
  const char* vorder[] = {"Second", "First", "LongestName"};
  for (DWORD i = 0; i < 3; ++i) {
    char vname[16];
    DWORD vcch = sizeof(vname), type = 0, size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(m_key, i, vname, &vcch, nullptr, &type, nullptr, &size));
    EXPECT_STREQ(vorder[i], vname);
    EXPECT_EQ(std::strlen(vorder[i]), vcch);
  }
  char vname[16];
  DWORD vcch = sizeof(vname), type = 0;
  BYTE data[8];
  // Value 0 holds "xy" with its NUL, 3 bytes. Offering 2 must give ERROR_MORE_DATA and put the
  // needed 3 into size.
  DWORD size = 2;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(m_key, 0, vname, &vcch, nullptr, &type, data, &size));
  EXPECT_EQ(3u, size);
  // Both counts are overwritten by each call, so they are set to the buffer sizes again before the
  // next one. Left alone, vcch would hold the last name's length and be too short for its NUL.
  size = sizeof(data);
  vcch = sizeof(vname);
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(m_key, 0, vname, &vcch, nullptr, &type, data, &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(0, std::memcmp(data, "xy", 3));
  vcch = 6;  // "Second" needs 7
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(m_key, 0, vname, &vcch, nullptr, nullptr, nullptr, nullptr));
  vcch = sizeof(vname);
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(m_key, 3, vname, &vcch, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryTest, FailureSeamFailsEveryCall) {
  // From here the registry calls return this error without doing their work, until the failure is
  // set back to 0. The last query then finds no "x", so the failed write stored nothing.
  R::SetFailure(ERROR_CANTREAD);
  DWORD size = 0;
  EXPECT_EQ(ERROR_CANTREAD, RegQueryValueExA(m_key, "x", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_CANTREAD, SetDword(m_key, "x", 1));
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_CANTREAD, RegOpenKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_READ, &k));
  R::SetFailure(0);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(m_key, "x", nullptr, nullptr, nullptr, &size));
}

// ---------------------------------------------------------------------------------------------
// The store file

TEST(RegistryFormat, RoundTripsAwkwardNamesAndBytes) {
  R::Tree t;
  // The name mixes a blank, a percent sign, a control byte and a byte above 0x7F, so it survives
  // only if the writer escapes what its line format cannot hold.
  R::Key* k = t.roots[R::kLocalMachine].AddChild("Soft ware%\x01\xE4");
  k->lastWrite = 0x01D0000000000001ull;
  k->valueStamp = 42;
  // The length 20 is given because the text holds a NUL: 4 + 1 + 7 + 1 + 7 bytes. Without it the
  // string would end after "newline".
  k->values.push_back(R::Value{"", REG_SZ, std::string("with\nnewline\0and nul", 20)});
  k->values.push_back(R::Value{"sp ace:%\\", 0xFFFFFFFFu, std::string("\xFF\x00 ", 3)});
  k->AddChild("b")->AddChild("c");
  k->AddChild("A");
  std::string text = R::Serialize(t);
  R::Tree back;
  std::string err;
  ASSERT_TRUE(R::Parse(text, back, err)) << err;
  // Comparing the two texts covers everything the format stores, stamps and order included,
  // without naming each field.
  EXPECT_EQ(text, R::Serialize(back));
  R::Key* k2 = back.Find(R::kLocalMachine, {"SOFT WARE%\x01\xE4"});
  ASSERT_NE(nullptr, k2);
  EXPECT_EQ(42u, k2->valueStamp);
  ASSERT_EQ(2u, k2->values.size());
  EXPECT_EQ(std::string("with\nnewline\0and nul", 20), k2->values[0].data);
  EXPECT_EQ(0xFFFFFFFFu, k2->values[1].type);
  EXPECT_NE(nullptr, back.Find(R::kLocalMachine, {"Soft ware%\x01\xE4", "b", "c"}));
}

TEST(RegistryFormat, EveryTruncationAndEveryChangedByteIsDetected) {
  R::Tree t;
  R::Key* k = t.roots[R::kCurrentUser].AddChild("Software");
  k->values.push_back(R::Value{"Language", REG_SZ, std::string("3: en\0", 6)});
  k->values.push_back(R::Value{"Count", REG_DWORD, std::string("\x05\0\0\0", 4)});
  std::string text = R::Serialize(t);
  R::Tree out;
  std::string err;
  // Called without the two last arguments, Parse takes nothing but the exact text. Even the
  // longest cut, which drops just the final line feed, must fail here, while the call with both
  // arguments accepts that one in a later test.
  for (size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(R::Parse(text.substr(0, n), out, err)) << "truncated to " << n;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    // Flips each bit of each byte in turn, header and checksum line included, so a change must be
    // found wherever it falls.
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = text;
      bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
      EXPECT_FALSE(R::Parse(bad, out, err)) << "byte " << i << " bit " << bit;
    }
  }
  EXPECT_FALSE(R::Parse(text + "K HKEY_USERS 0000000000000000 0000000000000000\n", out, err));
}

// Store texts below carry a correct checksum line, as a hand edit that fixed the checksum leaves it.
const char kStamps[] = " 0000000000000001 0000000000000002\n";

TEST(RegistryFormat, AKeyNameWithABackslashIsWrittenBackReadable) {
  // The parser takes a key name holding a backslash (as %5C); the writer must keep it one name.
  const std::string hand = R::WithChecksumLine(std::string("HOLLOWMERE-REGISTRY 1\nK HKEY_CURRENT_USER") + kStamps +
                                        "K HKEY_CURRENT_USER\\a%5Cb" + kStamps + "V 4 :v :%05%00%00%00\n");
  R::Tree t;
  std::string err;
  std::vector<std::string> skipped;
  ASSERT_TRUE(R::Parse(hand, t, err, &skipped)) << err;
  ASSERT_TRUE(skipped.empty()) << skipped[0];
  ASSERT_NE(nullptr, t.Find(R::kCurrentUser, {"a\\b"}));
  // The name a\b must go out escaped again. Written raw it would read as a key b below a key a
  // that has no record, and the value would be lost on the next start.
  const std::string text = R::Serialize(t);
  R::Tree back;
  skipped.clear();
  ASSERT_TRUE(R::Parse(text, back, err, &skipped)) << err;
  EXPECT_TRUE(skipped.empty()) << skipped[0];
  R::Key* k = back.Find(R::kCurrentUser, {"a\\b"});
  ASSERT_NE(nullptr, k);
  ASSERT_EQ(1u, k->values.size());
  // No key named a may appear: the backslash is part of one name, not a step in a path.
  EXPECT_EQ(nullptr, back.Find(R::kCurrentUser, {"a"}));
  EXPECT_EQ(text, R::Serialize(back));
}

TEST(RegistryFormat, ABadRecordCostsOnlyItself) {
  // Around each bad record: a key before it and one after it, each with a value, that must stay.
  const std::string head = std::string("HOLLOWMERE-REGISTRY 1\nK HKEY_CURRENT_USER") + kStamps +
                           "K HKEY_CURRENT_USER\\Before" + kStamps + "V 1 :n :1%00\n";
  const std::string tail = std::string("K HKEY_CURRENT_USER\\After") + kStamps + "V 1 :n :2%00\n";
  struct Case {
    const char* name;
    std::string bad;
    const char* reason;
  };
  // Each case puts one bad record between two good keys. Where a value follows a bad key, it must
  // be dropped with that key and neither be counted as a second fault nor end up in Before.
  // 4294967296 is 2 to the 32nd, one more than a value type can hold.
  const Case cases[] = {
      {"key before its parent", std::string("K HKEY_CURRENT_USER\\Missing\\Child") + kStamps + "V 1 :x :y\n",
       "key before its parent"},
      {"backslash written raw by an older writer", std::string("K HKEY_CURRENT_USER\\a\\b") + kStamps,
       "key before its parent"},
      {"malformed escape in a key name", std::string("K HKEY_CURRENT_USER\\b%ZZ") + kStamps, "malformed key name"},
      {"empty key name", std::string("K HKEY_CURRENT_USER\\") + kStamps, "malformed key name"},
      {"key twice", std::string("K HKEY_CURRENT_USER\\before") + kStamps + "V 1 :other :3%00\n", "key twice"},
      {"unknown root", std::string("K HKEY_NOWHERE\\x") + kStamps, "unknown root key"},
      {"root twice", std::string("K HKEY_CURRENT_USER") + kStamps, "root key twice"},
      {"bad stamps", "K HKEY_CURRENT_USER\\Stamp 1 2\n", "malformed key stamps"},
      {"malformed value", "V 1 novalue\n", "malformed value record"},
      {"value type too large", "V 4294967296 :t :x\n", "malformed value type"},
      {"bad escape in value data", "V 1 :t :%G0\n", "malformed value text"},
      {"value twice", "V 1 :N :again%00\n", "value twice"},
      {"unknown record", "X what\n", "unknown record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    R::Tree t;
    std::string err;
    std::vector<std::string> skipped;
    ASSERT_TRUE(R::Parse(R::WithChecksumLine(head + c.bad + tail), t, err, &skipped)) << err;
    ASSERT_EQ(1u, skipped.size());
    EXPECT_EQ("line 5: " + std::string(c.reason), skipped[0]);
    R::Key* before = t.Find(R::kCurrentUser, {"Before"});
    R::Key* after = t.Find(R::kCurrentUser, {"After"});
    ASSERT_NE(nullptr, before);
    ASSERT_NE(nullptr, after);
    // Still one value with its first data: the value behind a refused key did not fall to Before,
    // and a second value named N did not replace n.
    ASSERT_EQ(1u, before->values.size());
    EXPECT_EQ(std::string("1\0", 2), before->values[0].data);
    ASSERT_EQ(1u, after->values.size());
    EXPECT_EQ(std::string("2\0", 2), after->values[0].data);
    // Before and After. More would mean that a refused key record had left a key behind.
    EXPECT_EQ(2u, t.roots[R::kCurrentUser].children.size());
  }
}

// Writes values and exits; the parent checks what another process sees.
HM_CHILD(reg_check_values) {
  (void)args;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\HmPersist", 0, KEY_READ, &k) != ERROR_SUCCESS) return 10;
  DWORD type = 0, v = 0, size = sizeof(v);
  if (RegQueryValueExA(k, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return 11;
  if (type != REG_DWORD || v != 1234) return 12;
  char text[32];
  size = sizeof(text);
  if (RegQueryValueExA(k, "Text", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS) return 13;
  // Six bytes, as the parent stored "hello" with its NUL.
  if (type != REG_SZ || size != 6 || std::memcmp(text, "hello", 6) != 0) return 14;
  // Answer with a write of its own.
  RegCloseKey(k);
  // The first handle was opened for reading only, so the key is opened again with the right to set
  // values.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\HmPersist", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return 15;
  v = 4321;
  if (RegSetValueExA(k, "Reply", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS) return 16;
  return 0;
}

TEST_F(RegistryTest, AnotherProcessSeesWritesAndTheCachedTreeSeesItsWrites) {
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\HmPersist", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "Number", 1234));
  ASSERT_EQ(ERROR_SUCCESS, SetSz(k, "Text", "hello"));
  ASSERT_EQ(ERROR_SUCCESS, RegFlushKey(k));
  EXPECT_EQ(0, hmtest::RunChild("reg_check_values"));
  DWORD v = 0, size = sizeof(v);
  // k was opened before the child wrote Reply. The value can be found only if this call notices
  // the changed store and reads it again.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Reply", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
  EXPECT_EQ(4321u, v);
  RegCloseKey(k);
  EXPECT_EQ(0, hmtest::ReadFile(StorePath()).rfind("HOLLOWMERE-REGISTRY 1\n", 0));
}

// Adds `count` values named <prefix><i> to one shared key, one call each.
HM_CHILD(reg_write_many) {
  if (args.size() != 3) return 2;
  const std::string prefix = args[0];
  const int count = std::stoi(args[1]);
  // Tells the parent that this writer is about to start. The parent begins its own writes after
  // both writers have reported, so that the three overlap.
  hmtest::Signal::Notify(args[2], "ready");
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HmShared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS) {
    return 3;
  }
  for (int i = 0; i < count; ++i) {
    std::string name = prefix + std::to_string(i);
    DWORD v = static_cast<DWORD>(i);
    // One call per value means one change of the store per value, which gives the other writers
    // many chances to come in between.
    if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS) return 4;
  }
  return 0;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  const int count = 150;
  hmtest::Signal sa, sb;
  hmtest::Child a = hmtest::SpawnChild("reg_write_many", {"A", std::to_string(count), sa.Name()});
  hmtest::Child b = hmtest::SpawnChild("reg_write_many", {"B", std::to_string(count), sb.Name()});
  // This process writes too, into the same key.
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HmShared", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &k, nullptr));
  EXPECT_EQ("ready", sa.WaitLine());
  EXPECT_EQ("ready", sb.WaitLine());
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(ERROR_SUCCESS, SetDword(k, ("P" + std::to_string(i)).c_str(), static_cast<DWORD>(i)));
  }
  EXPECT_EQ(0, a.Wait());
  EXPECT_EQ(0, b.Wait());
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  // Three writers with 150 values each make 450. A writer that stored its own older tree over
  // another's change would lower the count; the loop below then names what is gone.
  EXPECT_EQ(static_cast<DWORD>(3 * count), values);
  for (const char* p : {"A", "B", "P"}) {
    for (int i = 0; i < count; ++i) {
      DWORD v = 0xFFFF, size = 4;
      std::string name = p + std::to_string(i);
      ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v),
                                                &size))
          << name;
      EXPECT_EQ(static_cast<DWORD>(i), v);
    }
  }
  RegCloseKey(k);
  EXPECT_TRUE(g_warnings.empty());
}

// Rewrites a large store forever: a counter and a blob filled with the counter's low byte.
HM_CHILD(reg_write_forever) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HmKill", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS) {
    return 3;
  }
  // A megabyte of data makes each write long, so the kill is likely to fall inside one.
  std::string blob(1 << 20, '\0');
  for (DWORD i = 1;; ++i) {
    std::memset(&blob[0], static_cast<int>(i & 0xFF), blob.size());
    // The blob is written before the counter. In the store it therefore belongs either to the
    // counter found there or to the next one, which is what the parent checks.
    if (RegSetValueExA(k, "Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                       static_cast<DWORD>(blob.size())) != ERROR_SUCCESS) {
      return 4;
    }
    if (RegSetValueExA(k, "Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4) != ERROR_SUCCESS) return 5;
    // After the second round the store holds a full pair from this process. In later rounds of the
    // test that also means the pair left by the previous child has been replaced.
    if (i == 2) hmtest::Signal::Notify(args.at(0), "writing");
  }
}

TEST_F(RegistryTest, AWriterKilledMidWriteLeavesAReadableStore) {
  const size_t copiesBefore = CorruptCopies().size();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    hmtest::Signal s;
    hmtest::Child c = hmtest::SpawnChild("reg_write_forever", {s.Name()});
    ASSERT_EQ("writing", s.WaitLine(60000));
    c.Kill(SIGKILL);  // it is in the middle of its next, megabyte-sized write
    EXPECT_EQ(128 + SIGKILL, c.Wait());

    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmKill", 0, KEY_ALL_ACCESS, &k));
    DWORD counter = 0, size = 4;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(k, "Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&counter), &size));
    std::string blob(1 << 20, '\0');
    size = static_cast<DWORD>(blob.size());
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Blob", nullptr, nullptr, reinterpret_cast<BYTE*>(&blob[0]), &size));
    ASSERT_EQ(blob.size(), size);
    // The blob is the one of the last counter or of the write after it, never a mixture.
    unsigned char first = static_cast<unsigned char>(blob[0]);
    // A counter of 5 may come with a blob of fives or sixes. Both sides are cut to the low byte,
    // so 255 may be followed by 0.
    EXPECT_TRUE(first == (counter & 0xFF) || first == ((counter + 1) & 0xFF)) << counter << " " << int(first);
    // The whole megabyte must repeat its first byte; any other byte would be a mixture of two
    // writes.
    EXPECT_EQ(std::string::npos, blob.find_first_not_of(blob[0]));
    // The lock died with the writer: this process can write at once.
    EXPECT_EQ(ERROR_SUCCESS, SetDword(k, "After", 1));
    RegCloseKey(k);
  }
  EXPECT_TRUE(g_warnings.empty()) << g_warnings.front();
  // A store torn by the kill would have been set aside as unreadable, so an unchanged count shows
  // that each round found it whole.
  EXPECT_EQ(copiesBefore, CorruptCopies().size());
}

HM_CHILD(reg_start_from_corrupt) {
  (void)args;
  std::vector<std::string> warnings;
  // The sink is a function pointer, so the lambda can capture nothing and reaches the local list
  // through a static pointer.
  static std::vector<std::string>* sink = &warnings;
  R::SetWarningSink([](const char* line) { sink->push_back(line); });
  HKEY k = nullptr;
  // The old key is gone: the store starts from defaults.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmCorrupt", 0, KEY_READ, &k) != ERROR_FILE_NOT_FOUND) return 10;
  // By now exactly one call has looked at the store, and it must already have reported the damage.
  if (warnings.size() != 1 || warnings[0].rfind("Warning: registry store", 0) != 0) return 11;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HmFresh", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS) {
    return 12;
  }
  DWORD v = 9;
  if (RegSetValueExA(k, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS) return 13;
  DWORD size = 4;
  if (RegQueryValueExA(k, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return 14;
  // The later create, write and query must not have reported it again.
  return warnings.size() == 1 ? 0 : 15;  // reported once
}

// A store whose body is garbage throughout is kept aside once, as the user had it, and the
// programs start from the defaults.
TEST_F(RegistryTest, ACorruptStoreIsSetAsideOnceAndDefaultsStart) {
  const struct {
    const char* what;
    std::function<void(std::string*)> corrupt;
  } kCases[] = {
      {"body",
       [](std::string* t) {
         // Leaves the header line and the line feeds alone and gives every other byte its top bit.
         // The file still starts like a store, but no record and no checksum line can be read.
         for (size_t i = t->find('\n') + 1; i < t->size(); ++i)
           if ((*t)[i] != '\n') (*t)[i] = static_cast<char>(0x80 | (i * 37));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HmCorrupt", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "V", 1));
    RegCloseKey(k);
    std::string bad = hmtest::ReadFile(StorePath());
    c.corrupt(&bad);
    hmtest::WriteFile(StorePath(), bad);

    // Earlier cases may have left copies, so the new one is found by comparing the names before
    // and after the child ran.
    const std::vector<std::string> before = CorruptCopies();
    EXPECT_EQ(0, hmtest::RunChild("reg_start_from_corrupt"));
    std::vector<std::string> copies;
    for (const auto& copy : CorruptCopies()) {
      if (std::find(before.begin(), before.end(), copy) == before.end()) copies.push_back(copy);
    }
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(bad, hmtest::ReadFile(Platform::ConfigDir() + "/" + copies[0])) << "the user's file must be kept";

    // This process sees the child's fresh store, not the corrupt one, and warns about nothing.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmFresh", 0, KEY_READ, &k));
    RegCloseKey(k);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmCorrupt", 0, KEY_READ, &k));
    // The child has already replaced the file, so this process reads a whole store and has nothing
    // to report.
    EXPECT_TRUE(g_warnings.empty());
  }
}

HM_CHILD(reg_start_with_one_bad_key) {
  (void)args;
  std::vector<std::string> warnings;
  static std::vector<std::string>* sink = &warnings;
  R::SetWarningSink([](const char* line) { sink->push_back(line); });
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmGood", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 10;
  DWORD v = 0, size = 4;
  if (RegQueryValueExA(k, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS || v != 7)
    return 11;
  if (warnings.size() != 1 || warnings[0].find("line 4: key before its parent") == std::string::npos ||
      warnings[0].find("kept a copy as") == std::string::npos) {
    return 12;
  }
  // A write stores the keys that were read; the next start reads them without a warning.
  v = 8;
  if (RegSetValueExA(k, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS) return 13;
  RegCloseKey(k);
  return warnings.size() == 1 ? 0 : 14;
}

TEST_F(RegistryTest, AStoreWithOneBadKeyKeepsEveryKeyItCouldRead) {
  // The checksum is made to fit, so the single fault is the record of a key whose parent is
  // missing. Its value 1 must go with it, while HmGood behind it keeps its 7.
  const std::string text = R::WithChecksumLine(std::string("HOLLOWMERE-REGISTRY 1\nK HKEY_CURRENT_USER") + kStamps +
                                        "K HKEY_CURRENT_USER\\Software" + kStamps +
                                        "K HKEY_CURRENT_USER\\Software\\Lost\\Orphan" + kStamps +
                                        "V 4 :V :%01%00%00%00\n" + "K HKEY_CURRENT_USER\\Software\\HmGood" + kStamps +
                                        "V 4 :V :%07%00%00%00\n");
  hmtest::WriteFile(StorePath(), text);
  const std::vector<std::string> before = CorruptCopies();
  EXPECT_EQ(0, hmtest::RunChild("reg_start_with_one_bad_key"));
  std::vector<std::string> copies;
  for (const auto& c : CorruptCopies()) {
    if (std::find(before.begin(), before.end(), c) == before.end()) copies.push_back(c);
  }
  ASSERT_EQ(1u, copies.size());
  EXPECT_EQ(text, hmtest::ReadFile(Platform::ConfigDir() + "/" + copies[0])) << "the user's file must be kept";
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmGood", 0, KEY_READ, &k));
  DWORD v = 0, size = 4;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
  // The child found 7 and stored 8. Reading 8 here shows that its write kept the keys it could
  // read.
  EXPECT_EQ(8u, v);
  RegCloseKey(k);
  EXPECT_TRUE(g_warnings.empty()) << g_warnings.front();
}

// Programs that only read a store with a bad record each say so, but one copy of it is kept.
HM_CHILD(reg_read_bad_key) {
  (void)args;
  HKEY k = nullptr;
  // Opens the key for reading and writes nothing, so the bad record stays in the file for the next
  // reader.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmGood", 0, KEY_READ, &k) != ERROR_SUCCESS) return 10;
  RegCloseKey(k);
  return 0;
}

TEST_F(RegistryTest, ReadersOfAStoreWithABadRecordKeepOneCopyOfIt) {
  const std::string text = R::WithChecksumLine(std::string("HOLLOWMERE-REGISTRY 1\nK HKEY_CURRENT_USER") + kStamps +
                                               "K HKEY_CURRENT_USER\\Software\\Lost\\Orphan" + kStamps +
                                               "K HKEY_CURRENT_USER\\Software" + kStamps +
                                               "K HKEY_CURRENT_USER\\Software\\HmGood" + kStamps);
  hmtest::WriteFile(StorePath(), text);
  const size_t before = CorruptCopies().size();
  // Each reader starts afresh and meets the same fault. A copy per start would fill the folder, so
  // the three together may add just one.
  for (int reader = 0; reader < 3; ++reader) EXPECT_EQ(0, hmtest::RunChild("reg_read_bad_key"));
  EXPECT_EQ(CorruptCopies().size(), before + 1);
  EXPECT_EQ(hmtest::ReadFile(StorePath()), text) << "readers leave the store as it is";
  unlink(StorePath().c_str());  // the next case starts from a whole store
  // The loss noted while reading the bad record would otherwise still be on record for later
  // cases.
  Platform::ForgetRegistryLoss();
}

// A text editor's change leaves the checksum line stale: the store is read as edited, once
// reported, nothing set aside and nothing lost; the next write makes it whole again.
TEST_F(RegistryTest, AHandEditedStoreIsReadAsItIs) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "Kept", 5));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(m_key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 80"), 6));
  const size_t copiesBefore = CorruptCopies().size();
  std::string text = hmtest::ReadFile(StorePath());
  // How the store spells the value just set: type 1, then name and data, each behind a colon. In
  // the data a blank is %20 and the NUL %00, so "2: 80" becomes 2:%2080%00.
  const std::string textLine = "V 1 :Text :2:%2080%00\n";
  const size_t at = text.find(textLine);
  ASSERT_NE(at, std::string::npos) << text;
  // Changed in place, one added in lower-case escapes, the lines ended as a Windows editor does.
  text.replace(at, textLine.size(), "V 1 :Text :2:%2060%00\r\nV 1 :Language :3:%20de%00\r\n");
  hmtest::WriteFile(StorePath(), text);

  char data[32] = {};
  DWORD size = sizeof(data);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(m_key, "Language", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size));
  EXPECT_STREQ(data, "3: de");
  size = sizeof(data);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(m_key, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size));
  EXPECT_STREQ(data, "2: 60");
  DWORD v = 0;
  size = 4;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(m_key, "Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
  EXPECT_EQ(5u, v);
  // Several queries have read the edited file by now, yet the edit is reported once.
  ASSERT_EQ(1u, g_warnings.size());
  EXPECT_NE(std::string::npos, g_warnings[0].find("edited by hand")) << g_warnings[0];
  EXPECT_EQ(copiesBefore, CorruptCopies().size()) << "nothing set aside";

  // Read again (another look at the same file) without a second word; a write keeps the edit.
  size = 4;
  RegQueryValueExA(m_key, "Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
  // The write puts out the whole tree with a fresh checksum line, so the strict Parse below
  // accepts the file again.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "After", 1));
  EXPECT_EQ(1u, g_warnings.size());
  R::Tree back;
  std::string err;
  ASSERT_TRUE(R::Parse(hmtest::ReadFile(StorePath()), back, err)) << "whole again: " << err;
  R::Key* k = back.Find(R::kCurrentUser, {"Software", "HmTest", "AHandEditedStoreIsReadAsItIs"});
  ASSERT_NE(nullptr, k);
  ASSERT_NE(nullptr, k->FindValue("language"));
  EXPECT_EQ(std::string("3: de\0", 6), k->FindValue("Language")->data);
}

// A hand edit that is no store at all (a cut-off file without its checksum line) is still set
// aside, and so is one whose header went.
TEST(RegistryFormat, AHandEditNeedsTheHeaderAndTheChecksumLine) {
  R::Tree t;
  t.roots[R::kCurrentUser].AddChild("Software")->values.push_back(R::Value{"V", REG_SZ, "x"});
  const std::string text = R::Serialize(t);
  std::string edited = text;
  // A well-formed record is added and the checksum line left as it was, which is what an editor's
  // change looks like to Parse.
  edited.insert(edited.find("V 1"), "V 1 :W :y\n");
  R::Tree out;
  std::string err;
  bool byHand = false;
  // Passing byHand asks for the tolerant reading: a checksum that does not fit is accepted and
  // reported through the flag. The same text without it is refused below.
  ASSERT_TRUE(R::Parse(edited, out, err, nullptr, &byHand)) << err;
  EXPECT_TRUE(byHand);
  EXPECT_NE(nullptr, out.Find(R::kCurrentUser, {"Software"})->FindValue("W"));
  EXPECT_FALSE(R::Parse(edited, out, err)) << "without the hand-edit reading the checksum counts";
  // Set to true beforehand to show that Parse clears the flag itself for a text whose checksum
  // fits.
  byHand = true;
  ASSERT_TRUE(R::Parse(text, out, err, nullptr, &byHand));
  EXPECT_FALSE(byHand);
  // Cuts the text where the checksum line begins. Without that line a shortened file could not be
  // told from an edited one, so it is refused.
  const std::string cut = edited.substr(0, edited.rfind("CRC"));
  EXPECT_FALSE(R::Parse(cut, out, err, nullptr, &byHand));
  EXPECT_FALSE(R::Parse("X" + edited, out, err, nullptr, &byHand));
}

TEST_F(RegistryTest, CorruptionSeenByARunningProcessIsReportedAndSetAside) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "V", 1));
  const size_t copiesBefore = CorruptCopies().size();
  // Written behind the back of the running process, which still holds m_key and a tree read
  // earlier. The text has a header but no usable record and no checksum line.
  hmtest::WriteFile(StorePath(), "HOLLOWMERE-REGISTRY 1\nK garbage\n");
  DWORD size = 4;
  // Nothing could be read from the new file, so the key behind m_key is no longer in the tree and
  // its handle reports a deleted key.
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(m_key, "V", nullptr, nullptr, nullptr, &size));
  ASSERT_EQ(1u, g_warnings.size());
  EXPECT_NE(std::string::npos, g_warnings[0].find("registry.corrupt-"));
  EXPECT_EQ(copiesBefore + 1, CorruptCopies().size());
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &k, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, SetDword(k, "V", 2));
  RegCloseKey(k);
  // The writes replaced the bad file with a whole store, so nothing more is reported.
  EXPECT_EQ(1u, g_warnings.size());
}

TEST_F(RegistryTest, AStoreThatCannotBeSetAsideIsNeverOverwritten) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "V", 1));
  const std::string bad = "not a registry\n";
  hmtest::WriteFile(StorePath(), bad);
  // An immutable folder refuses the rename even to root.
  int dfd = open(Platform::ConfigDir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  int flags = 0;
  // The old flags are kept for putting back later. Where the file system has no such flags the
  // test is skipped with nothing changed.
  if (ioctl(dfd, FS_IOC_GETFLAGS, &flags) != 0) {
    close(dfd);
    GTEST_SKIP() << "file system without attribute flags";
  }
  int immutable = flags | FS_IMMUTABLE_FL;
  // Setting this flag needs a privilege that an ordinary user lacks, so a refusal skips the test
  // instead of failing it.
  if (ioctl(dfd, FS_IOC_SETFLAGS, &immutable) != 0) {
    close(dfd);
    GTEST_SKIP() << "cannot make the folder immutable here";
  }
  // Until the flags are put back the checks are EXPECT only. An ASSERT would leave the function
  // here and the folder would stay immutable for whatever runs next.
  DWORD size = 4;
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(m_key, "V", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(m_key, "V", 2));
  HKEY k = nullptr;
  // Creating a key has to change the store, which is refused while the unreadable file cannot be
  // moved away. Opening for reading just finds nothing.
  EXPECT_EQ(ERROR_CANTWRITE, RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_READ, &k));
  ioctl(dfd, FS_IOC_SETFLAGS, &flags);
  close(dfd);
  EXPECT_EQ(bad, hmtest::ReadFile(StorePath()));
  // Four calls met the same file, and it was reported once.
  ASSERT_EQ(1u, g_warnings.size());
  EXPECT_NE(std::string::npos, g_warnings[0].find("could not be set aside"));
  // Once the folder is writable again, the next change sets the file aside and is stored.
  const size_t copiesBefore = CorruptCopies().size();
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &k, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, SetDword(k, "V", 3));
  RegCloseKey(k);
  EXPECT_EQ(copiesBefore + 1, CorruptCopies().size());
  // The second message belongs to the file being set aside at last; the create and the write add
  // no others.
  EXPECT_EQ(2u, g_warnings.size());
}

// ---------------------------------------------------------------------------------------------
// Change notification

TEST_F(RegistryTest, NotifyParametersAreChecked) {
  // The three refused forms: no filter at all, an asynchronous watch without an event to set, and
  // a filter bit that is not defined.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(m_key, FALSE, 0, nullptr, TRUE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(m_key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, TRUE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(m_key, FALSE, 0x40, nullptr, FALSE));
  HKEY ro = nullptr;
  // KEY_QUERY_VALUE lets the handle read values but not watch the key, which needs KEY_NOTIFY.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_QUERY_VALUE, &ro));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegNotifyChangeKeyValue(ro, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE));
  RegCloseKey(ro);
}

// Sets a value of the key named by args[0] again and again until killed.
HM_CHILD(reg_set_until_killed) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, args.at(0).c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return 3;
  // A single write could come before the parent has begun to wait. Writing on and on makes sure
  // that one follows, whichever process is faster.
  for (DWORD i = 0;; ++i) {
    if (RegSetValueExA(k, "Tick", 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4) != ERROR_SUCCESS) return 4;
  }
}

TEST_F(RegistryTest, SynchronousNotifyReturnsWhenAnotherProcessSetsAValue) {
  hmtest::Child c = hmtest::SpawnChild("reg_set_until_killed", {m_path});
  // The call blocks until a change arrives, so its return is itself the test. The child goes on
  // writing until it is killed below.
  EXPECT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE));
  c.Kill(SIGKILL);
  c.Wait();
}

TEST_F(RegistryTest, SynchronousNotifyOfASubtreeSeesADeepValueOfThisProcess) {
  HKEY deep = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(m_key, "a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, nullptr));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Writes until the main thread has been woken, so a change is sure to come after the wait has
    // begun.
    for (DWORD i = 0; !done; ++i) SetDword(deep, "Tick", i);
  });
  EXPECT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE));
  done = true;
  // The thread uses deep and done, so it has to be finished before the key is closed and the
  // function returns.
  writer.join();
  RegCloseKey(deep);
}

}  // namespace

namespace {

// Sets one value of the key named by args[0] (args[1] its name) and exits.
HM_CHILD(reg_set_once) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, args.at(0).c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return 3;
  DWORD v = 1;
  if (RegSetValueExA(k, args.at(1).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS) return 4;
  return 0;
}

// Adds an event to the key that RegistryTest opens. The base SetUp has to run first, as the tests
// register the event on m_key.
class RegistryNotifyTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // A manual-reset event stays set after a wait, so Signaled can be asked again without using it
    // up. A test that wants to see a second change has to call ResetEvent.
    m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, m_event);
  }
  void TearDown() override {
    CloseHandle(m_event);
    RegistryTest::TearDown();
  }
  // Without an argument this only looks and does not wait. That is enough for changes made by this
  // process; for those of another process the tests allow some seconds.
  bool Signaled(DWORD ms = 0) { return WaitForSingleObject(m_event, ms) == WAIT_OBJECT_0; }
  HANDLE m_event = nullptr;
};

TEST_F(RegistryNotifyTest, AValueSetByAnotherProcessSetsTheEvent) {
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_event, TRUE));
  EXPECT_FALSE(Signaled());
  EXPECT_EQ(0, hmtest::RunChild("reg_set_once", {m_path, "FromChild"}));
  // The child has already ended, but the watch must notice the changed store by itself, as no
  // registry call is made here in between.
  EXPECT_TRUE(Signaled(10000));
}

TEST_F(RegistryNotifyTest, ASubtreeWatchSeesAnotherProcessWriteADeepKey) {
  HKEY deep = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(m_key, "x\\y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, nullptr));
  RegCloseKey(deep);
  // TRUE covers the keys below m_key, so a value two levels down must set the event although m_key
  // itself does not change.
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, m_event, TRUE));
  EXPECT_EQ(0, hmtest::RunChild("reg_set_once", {m_path + "\\x\\y", "Deep"}));
  EXPECT_TRUE(Signaled(10000));
}

TEST_F(RegistryNotifyTest, ChangesElsewhereDoNotSetTheEvent) {
  HKEY other = nullptr, child = nullptr;
  // A sibling whose name begins with the name of the watched key. A comparison of paths by prefix
  // would take it for part of m_key.
  std::string otherPath = m_path + "Other";
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, otherPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &other, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(m_key, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_event, TRUE));
  // Another process writes a different key; this process's next call takes in the new store.
  EXPECT_EQ(0, hmtest::RunChild("reg_set_once", {otherPath, "Elsewhere"}));
  DWORD size = 0;
  // This query reads the child's store into this process. Taking in a new tree must not by itself
  // count as a change of the watched key.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(other, "Elsewhere", nullptr, nullptr, nullptr, &size));
  EXPECT_FALSE(Signaled());
  // A value of a subkey is outside a watch without the subtree; reading is no change.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(child, "Inner", 1));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(m_key, "Nothing", nullptr, nullptr, nullptr, &size));
  EXPECT_FALSE(Signaled());
  // The same registration must still be alive: it was not used up by the changes that did not
  // concern it.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "Own", 1));
  EXPECT_TRUE(Signaled());
  RegCloseKey(child);
  RegCloseKey(other);
}

struct FilterCase {
  const char* label;
  DWORD filter;
  bool subtree;
  int change;  // 0 set a value, 1 delete a value, 2 add a subkey, 3 set a value of a subkey, 4 delete the key
  bool fires;
};

TEST_F(RegistryNotifyTest, FiltersSelectWhatFires) {
  // LAST_SET answers to values being set or deleted, NAME to subkeys being added. Neither answers
  // for the other, and keys further down count only with the subtree flag. The last case asks for
  // kinds of change that do not occur here, so even a set value must not fire it.
  const FilterCase cases[] = {
      {"value set, LAST_SET", REG_NOTIFY_CHANGE_LAST_SET, false, 0, true},
      {"value set, NAME only", REG_NOTIFY_CHANGE_NAME, false, 0, false},
      {"value deleted, LAST_SET", REG_NOTIFY_CHANGE_LAST_SET, false, 1, true},
      {"subkey added, NAME", REG_NOTIFY_CHANGE_NAME, false, 2, true},
      {"subkey added, LAST_SET only", REG_NOTIFY_CHANGE_LAST_SET, false, 2, false},
      {"subkey value, no subtree", REG_NOTIFY_CHANGE_LAST_SET, false, 3, false},
      {"subkey value, subtree", REG_NOTIFY_CHANGE_LAST_SET, true, 3, true},
      {"subkey value, subtree, NAME only", REG_NOTIFY_CHANGE_NAME, true, 3, false},
      {"key deleted", REG_NOTIFY_CHANGE_LAST_SET, false, 4, true},
      {"attributes never change", REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_SECURITY, true, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new key for each case, Case0, Case1 and so on, so that watches and values of one case
    // cannot disturb the next.
    std::string name = "Case" + std::to_string(n++);
    HKEY k = nullptr, sub = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(m_key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(k, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "Old", 1));
    // The event may still be set from the case before, whose change or closing of the key has
    // fired it. Resetting it comes before the registration, or a change could be wiped out.
    ASSERT_TRUE(ResetEvent(m_event));
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, c.subtree, c.filter, m_event, TRUE));
    // Changes of this process fire before the call that made them returns.
    switch (c.change) {
      case 0: ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "New", 1)); break;
      case 1: ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "Old")); break;
      case 2: {
        HKEY added = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(k, "Added", 0, nullptr, 0, KEY_READ, nullptr, &added, nullptr));
        RegCloseKey(added);
        break;
      }
      case 3: ASSERT_EQ(ERROR_SUCCESS, SetDword(sub, "Inner", 1)); break;
      case 4:
        // A key with subkeys cannot be deleted, so Sub goes first and then the watched key itself.
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(k, "Sub"));
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(m_key, name.c_str()));
        break;
    }
    EXPECT_EQ(c.fires, Signaled());
    // The keys are closed after the check, because closing a watched key completes its
    // registration and would set the event in the cases that must not fire.
    RegCloseKey(sub);
    RegCloseKey(k);
  }
}

TEST_F(RegistryNotifyTest, ANotificationFiresOnceAndClosingTheKeyCompletesIt) {
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_event, TRUE));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "A", 1));
  EXPECT_TRUE(Signaled());
  ASSERT_TRUE(ResetEvent(m_event));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "A", 2));
  EXPECT_FALSE(Signaled()) << "a registration is used up by the change it reports";

  HKEY k = nullptr;
  // A second handle to the same key with the right to watch and nothing else, so that it can be
  // closed while m_key stays open for the write that follows.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_NOTIFY, &k));
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_event, TRUE));
  EXPECT_FALSE(Signaled());
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(k));
  // Closing the handle must release whoever waits on the event, as no change could be reported
  // through it any more.
  EXPECT_TRUE(Signaled());
  ASSERT_TRUE(ResetEvent(m_event));
  // The registration ended with its handle, so a later change of the key no longer sets the event.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, "A", 3));
  EXPECT_FALSE(Signaled());
}

// ---------------------------------------------------------------------------------------------
// The store as users and their editors treat it: blank lines and stray lines, a store cut short, a
// FIFO in its place, a save in place while another program reads it.

// A store as the programs write it: the opt-out of usage statistics and a few settings.
R::Tree SampleTree() {
  // Spreads four values over two roots and several depths. A test below expects the warning to say
  // that 4 values were read, so that number has to follow if a value is added here.
  R::Tree t;
  R::Key* maker = t.roots[R::kLocalMachine].AddChild("Software")->AddChild("Orvinde");
  maker->values.push_back(R::Value{"DisableAnalytics", REG_SZ, std::string("1\0", 2)});
  R::Key* product = maker->AddChild("Hollowmere 3D Screensaver");
  product->values.push_back(R::Value{"Language", REG_SZ, std::string("3: de\0", 6)});
  product->values.push_back(R::Value{"GammaControl", REG_SZ, std::string("2: 80\0", 6)});
  t.roots[R::kCurrentUser].AddChild("Software")->values.push_back(R::Value{"Last", REG_DWORD, "\x07\0\0\0"});
  return t;
}

// Every value of the sample, as it was written.
void ExpectSampleValues(R::Tree& t, const std::string& what) {
  // Each lookup is asserted before it is used. An ASSERT leaves only this function, so the calling
  // test runs on after a failure here.
  R::Key* maker = t.Find(R::kLocalMachine, {"Software", "Orvinde"});
  ASSERT_NE(maker, nullptr) << what;
  ASSERT_NE(maker->FindValue("DisableAnalytics"), nullptr) << what;
  EXPECT_EQ(maker->FindValue("DisableAnalytics")->data, std::string("1\0", 2)) << what;
  R::Key* product = t.Find(R::kLocalMachine, {"Software", "Orvinde", "Hollowmere 3D Screensaver"});
  ASSERT_NE(product, nullptr) << what;
  ASSERT_NE(product->FindValue("Language"), nullptr) << what;
  EXPECT_EQ(product->FindValue("Language")->data, std::string("3: de\0", 6)) << what;
  ASSERT_NE(product->FindValue("GammaControl"), nullptr) << what;
  R::Key* user = t.Find(R::kCurrentUser, {"Software"});
  ASSERT_NE(user, nullptr) << what;
  ASSERT_NE(user->FindValue("Last"), nullptr) << what;
}

bool ReadStoredText(HKEY root, const char* key, const char* name, std::string& out) {
  char data[64] = {};
  // One byte is held back, so the zeroed buffer still ends in a NUL when the stored text has none.
  DWORD size = sizeof(data) - 1;
  HKEY k = nullptr;
  // The key is opened anew on each call and closed again, so repeated calls depend on what the
  // store holds at that time and not on an old handle.
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  const LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(k);
  out.assign(data);
  return r == ERROR_SUCCESS;
}

// Fixture for tests that put a file of their own in the store's place. It opens no key beforehand,
// so the first registry call inside a test is the one that meets that file.
class RegistryEditsTest : public testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(g_warnMutex);
      g_warnings.clear();
    }
    R::SetWarningSink(&CollectWarning);
    Platform::TakeRegistrySetAsideNotices();  // an earlier case's
  }
  void TearDown() override { R::SetWarningSink(nullptr); }
};

// What editors leave behind costs nothing: the file reads as the store it was, every value kept.
TEST(RegistryFormatEdits, BlankLinesTrailingBlanksAndLinesAfterTheChecksumKeepEveryValue) {
  const std::string whole = R::Serialize(SampleTree());
  const size_t crc = whole.rfind("CRC ");
  std::string spaced;  // every line ended in blanks and a CR
  // The text ends in a line feed, so find succeeds on each round. nl - pos leaves the old line
  // feed out, and the blanks, CR and LF are added in its stead.
  for (size_t pos = 0; pos < whole.size();) {
    const size_t nl = whole.find('\n', pos);
    spaced += whole.substr(pos, nl - pos) + " \t\r\n";
    pos = nl + 1;
  }
  const struct {
    const char* what;
    std::string text;
    bool edited;  // differs from what its checksum line covers
    const char* extra;  // a value that the edit added to HKEY_USERS
  } kCases[] = {
      {"a blank line at the end", whole + "\n", false, nullptr},
      {"blank lines and blanks at the end", whole + "\n  \n\t\n", false, nullptr},
      {"no line feed after the checksum", whole.substr(0, whole.size() - 1), false, nullptr},
      {"a blank line in the middle", whole.substr(0, crc) + "\n" + whole.substr(crc), true, nullptr},
      {"trailing blanks and CR LF on every line", spaced, true, nullptr},
      {"a record after the checksum line", whole + "V 1 :Added :x%00\n", true, "Added"},
      {"a record and blank lines after the checksum line", whole + "\nV 1 :Added :x%00\n\n", true, "Added"},
  };
  for (const auto& c : kCases) {
    R::Tree t;
    std::string error;
    std::vector<std::string> skipped;
    // Preset to the opposite of what is expected, so the check passes only if Parse sets the flag
    // itself in both directions.
    bool edited = !c.edited;
    ASSERT_TRUE(R::Parse(c.text, t, error, &skipped, &edited)) << c.what << ": " << error;
    EXPECT_EQ(edited, c.edited) << c.what;
    EXPECT_TRUE(skipped.empty()) << c.what << ": " << skipped.front();
    ExpectSampleValues(t, c.what);
    // A value record belongs to the last key record before it. After the whole store that is
    // HKEY_USERS, so the value must turn up there.
    if (c.extra) { EXPECT_NE(t.Find(R::kUsers, {})->FindValue(c.extra), nullptr) << c.what; }
  }
  // What Parse still refuses, Salvage reads line by line: a store cut off before its checksum line,
  // in the middle of a record too (that record is left out: its data may be cut).
  const size_t cut = whole.find(":GammaControl");
  // Three cuts: right before the checksum line, three bytes earlier inside the last record, and
  // three bytes into the name part of GammaControl.
  for (const std::string& text : {whole.substr(0, crc), whole.substr(0, crc - 3), whole.substr(0, cut + 3)}) {
    R::Tree t;
    std::string error;
    bool edited = false;
    EXPECT_FALSE(R::Parse(text, t, error, nullptr, &edited)) << text;
    std::vector<std::string> skipped;
    EXPECT_FALSE(R::Salvage(text, t, &skipped)) << "a cut store is never whole: " << text;
    EXPECT_FALSE(skipped.empty());
    R::Key* maker = t.Find(R::kLocalMachine, {"Software", "Orvinde"});
    ASSERT_NE(maker, nullptr);
    EXPECT_NE(maker->FindValue("DisableAnalytics"), nullptr);
    R::Key* product = maker->Child("Hollowmere 3D Screensaver");
    ASSERT_NE(product, nullptr);
    EXPECT_NE(product->FindValue("Language"), nullptr);
    // Only the third text, which is cut + 3 bytes long, ends inside the GammaControl record. The
    // two longer ones hold it whole and must give it back.
    EXPECT_EQ(product->FindValue("GammaControl") != nullptr, text.size() > cut + 3) << text;
  }
}

// Whatever line 1 holds, Salvage reads every record line: a store that is whole but for its first
// line keeps every value and says nothing was lost; one cut after any line keeps every value
// before the cut and says something may have been.
TEST(RegistryFormatEdits, SalvageReadsEveryRecordWhateverLineOneHolds) {
  const std::string whole = R::Serialize(SampleTree());
  // Everything behind the first line, to be put under other headers or none.
  const std::string body = whole.substr(whole.find('\n') + 1);
  const struct {
    const char* what;
    std::string text;
  } kWhole[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + whole},
      {"white space around the header", "  HOLLOWMERE-REGISTRY 1 \r\n" + body},
      {"another version's header", "HOLLOWMERE-REGISTRY 2\n" + body},
      {"no header", body},
  };
  for (const auto& c : kWhole) {
    R::Tree t;
    std::vector<std::string> lost;
    // True means that nothing was lost. It is expected even for a header of another version, as
    // the records and the checksum line below it are complete.
    EXPECT_TRUE(R::Salvage(c.text, t, &lost)) << c.what << ": " << (lost.empty() ? "" : lost.front());
    ExpectSampleValues(t, c.what);
  }
  // An editor's byte-order mark is a hand edit, not damage: the store reads whole.
  R::Tree t;
  std::string error;
  bool edited = false;
  ASSERT_TRUE(R::Parse("\xEF\xBB\xBF" + whole, t, error, nullptr, &edited)) << error;
  EXPECT_TRUE(edited);
  ExpectSampleValues(t, "a byte-order mark read by Parse");

  const size_t optOut = whole.find("V 1 :DisableAnalytics");
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    // A cut of optOut + 8 ends in "V 1 :Dis", in the middle of the opt-out's name. The other cuts
    // fall right behind a line feed.
    if (whole[cut - 1] != '\n' && cut != optOut + 8) continue;  // after every line, and inside the opt-out
    R::Tree part;
    std::vector<std::string> lost;
    EXPECT_FALSE(R::Salvage(whole.substr(0, cut), part, &lost)) << cut;
    EXPECT_FALSE(lost.empty()) << cut;
    R::Key* maker = part.Find(R::kLocalMachine, {"Software", "Orvinde"});
    // The next cut after the one inside the name is the end of that line. So the value must be
    // there from the first cut that holds its whole record on, and not before.
    EXPECT_EQ(maker && maker->FindValue("DisableAnalytics"), cut > optOut + 8) << cut;
  }
}

// A store that must be set aside (here cut off before its checksum line) keeps what can be read
// from it: the opt-out of usage statistics is never lost, the next program reads the same values,
// and the settings dialog hears of it once.
TEST_F(RegistryEditsTest, AStoreSetAsideKeepsEveryValueThatCouldBeRead) {
  const std::string whole = R::Serialize(SampleTree());
  // Removes the checksum line and keeps all records, so each of the four values can still be read
  // although the file is not a whole store.
  const std::string cut = whole.substr(0, whole.rfind("CRC "));
  hmtest::WriteFile(StorePath(), cut);
  const size_t copiesBefore = CorruptCopies().size();

  std::string value;
  // This first look at the store does the work: it sets the file aside, reads what it can from it
  // and writes a new store. The next read finds that one.
  ASSERT_TRUE(ReadStoredText(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(ReadStoredText(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver", "Language", value));
  EXPECT_EQ(value, "3: de");
  EXPECT_EQ(CorruptCopies().size(), copiesBefore + 1) << "the user's file is kept beside the store";
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_NE(g_warnings[0].find("read the 4 values that could be read from it"), std::string::npos) << g_warnings[0];

  // The store written back holds them whole: another program reads them without a word.
  R::Tree back;
  std::string error;
  // The strict form of Parse is used, so the file must be whole again with a checksum that fits.
  ASSERT_TRUE(R::Parse(hmtest::ReadFile(StorePath()), back, error)) << error;
  ExpectSampleValues(back, "the store written back");

  const std::string notice = Platform::TakeRegistrySetAsideNotices();
  EXPECT_NE(notice.find("is unreadable (no checksum line)"), std::string::npos) << notice;
  EXPECT_EQ(Platform::TakeRegistrySetAsideNotices(), "") << "told once";

  // What the cut took away cannot be known: that stays said, also to the next program, until a
  // program has stored the safe side of it.
  EXPECT_TRUE(Platform::RegistryMayHaveLostSettings());
  // The child is a new process and still answers 1, so the doubt is kept outside the memory of the
  // program that found the damage.
  EXPECT_EQ(hmtest::RunChild("reg_may_have_lost_settings"), 1);
  Platform::ForgetRegistryLoss();
  EXPECT_FALSE(Platform::RegistryMayHaveLostSettings());
  EXPECT_EQ(hmtest::RunChild("reg_may_have_lost_settings"), 0);
}

// Answers through its exit code, 1 while a loss is on record and 0 after it was forgotten, so that
// the parent can see what another program would be told.
HM_CHILD(reg_may_have_lost_settings) {
  (void)args;
  return Platform::RegistryMayHaveLostSettings() ? 1 : 0;
}

// A damaged first line costs no record: every value is read and written back.
TEST_F(RegistryEditsTest, AStoreWithADamagedHeaderKeepsEveryValue) {
  std::string text = R::Serialize(SampleTree());
  // Turns the H into a small h. The header no longer matches, while the lines below it stay as
  // they were.
  text[0] ^= 0x20;  // one flipped bit
  hmtest::WriteFile(StorePath(), text);
  const size_t copiesBefore = CorruptCopies().size();
  std::string value;
  ASSERT_TRUE(ReadStoredText(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", value));
  EXPECT_EQ(CorruptCopies().size(), copiesBefore + 1);
  R::Tree back;
  std::string error;
  ASSERT_TRUE(R::Parse(hmtest::ReadFile(StorePath()), back, error)) << error;
  ExpectSampleValues(back, "the store written back");
  Platform::ForgetRegistryLoss();
}

// Neither a FIFO nor another file that is no regular file blocks a program reading the store: it
// is refused with a message and set aside, as an unreadable store is.
HM_CHILD(reg_read_fifo_store) {
  (void)args;
  std::vector<std::string> warnings;
  static std::vector<std::string>* sink = &warnings;
  R::SetWarningSink([](const char* line) { sink->push_back(line); });
  HKEY k = nullptr;
  // Nothing can be read from a FIFO, so the store counts as empty and the key is missing. An open
  // that waited for a writer would hang here until the parent kills the child.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k) != ERROR_FILE_NOT_FOUND) return 10;
  if (warnings.size() != 1 || warnings[0].find("not a regular file") == std::string::npos) return 11;
  DWORD v = 3;
  // With the FIFO out of the way a program must be able to store its settings. The file this
  // writes is the one the parent then finds to be regular.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HmAfterFifo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS ||
      RegSetValueExA(k, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS)
    return 12;
  RegCloseKey(k);
  return 0;
}

TEST_F(RegistryEditsTest, AFifoInTheStoresPlaceIsRefusedNotWaitedFor) {
  // mkfifo fails if the name exists, so the store left by earlier cases is removed first.
  unlink(StorePath().c_str());
  ASSERT_EQ(mkfifo(StorePath().c_str(), 0600), 0) << std::strerror(errno);
  hmtest::Child child = hmtest::SpawnChild("reg_read_fifo_store");
  EXPECT_EQ(child.Wait(60000), 0) << "a reader blocked in open() is killed after a minute";
  struct stat st;
  ASSERT_EQ(stat(StorePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the store written after the FIFO was set aside";
  // The child set the FIFO aside, yet the notice is taken here, so notices pass from one process
  // to another.
  EXPECT_NE(Platform::TakeRegistrySetAsideNotices().find("not a regular file"), std::string::npos);
}

// An editor saving the store in place truncates it and writes it again: a program reading it in
// between reads it again until two reads agree, and sets nothing aside.
HM_CHILD(reg_read_while_rewritten) {
  const int reads = std::stoi(args.at(0));
  for (int i = 0; i < reads; ++i) {
    std::string value;
    // A missing key, a missing value and a wrong text all count as a lost setting and end the
    // child with 10.
    if (!ReadStoredText(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", value) || value != "1")
      return 10;
    // Another look at the file only once it changed: each save gives it a new time.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return 0;
}

TEST_F(RegistryEditsTest, AStoreRewrittenInPlaceWhileAnotherProcessReadsItLosesNothing) {
  R::Tree t = SampleTree();
  R::Key* product = t.Find(R::kLocalMachine, {"Software", "Orvinde", "Hollowmere 3D Screensaver"});
  // The filler makes the file long enough for a save to take a while, so the reader more often
  // meets one that is only partly written.
  for (int i = 0; i < 1200; ++i)
    product->values.push_back(R::Value{"Filler" + std::to_string(i), REG_SZ, "2: " + std::to_string(i)});
  const std::string text = R::Serialize(t);
  hmtest::WriteFile(StorePath(), text);
  const size_t copiesBefore = CorruptCopies().size();

  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::thread editor([&] {
    while (!stop) {
      // Without O_CREAT: if a reader had set the store aside, the open fails instead of making a
      // new file, and the loop tries again.
      const int fd = open(StorePath().c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) {  // set aside under it
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      size_t off = 0;
      // write may take fewer bytes than it was given, so the rest is written until the whole text
      // is out.
      while (off < text.size()) {
        const ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(fd);
      ++saves;
      // The pause leaves the file whole for a moment between two saves, so that the reader can get
      // two reads that agree.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int code = hmtest::SpawnChild("reg_read_while_rewritten", {"1500"}).Wait(120000);
  // The editor is stopped and joined before the checks. A std::thread destroyed while still
  // joinable would end the whole test program.
  stop = true;
  editor.join();
  EXPECT_EQ(code, 0) << "a read lost the opt-out";
  // Shows that the two really overlapped: with hardly any saves during the reads the other checks
  // would prove little.
  EXPECT_GT(saves.load(), 50);
  EXPECT_EQ(CorruptCopies().size(), copiesBefore) << "nothing set aside";
  EXPECT_EQ(hmtest::ReadFile(StorePath()), text) << "the editor's file stays the store";
  EXPECT_EQ(Platform::TakeRegistrySetAsideNotices(), "");
}

// An editor stalled between truncating the store and writing it again (a busy machine) leaves
// the file empty and unchanged for longer than two reads need to agree: a reader waits for it.
HM_CHILD(reg_read_once) {
  std::string value;
  // The condition before the question mark is the whole "read and equal to 1", so the child exits
  // with 0 just when the opt-out was found unharmed.
  return ReadStoredText(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", value) && value == "1" ? 0 : 10;
}

TEST_F(RegistryEditsTest, AnEditorStalledBetweenTruncatingAndWritingTheStoreLosesNothing) {
  const std::string text = R::Serialize(SampleTree());
  hmtest::WriteFile(StorePath(), text);
  const size_t copiesBefore = CorruptCopies().size();
  // O_TRUNC empties the file at once, while the text is written further down. In between the store
  // is an empty file that does not change.
  const int fd = open(StorePath().c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // Started while the file is empty, so its first look meets the stalled save.
  hmtest::Child reader = hmtest::SpawnChild("reg_read_once");
  // Holds the save back for 900 ms. A reader that took the steady empty file for the real one
  // within that time would exit with 10 or set it aside.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  EXPECT_EQ(reader.Wait(60000), 0) << "the reader lost the opt-out";
  EXPECT_EQ(CorruptCopies().size(), copiesBefore) << "nothing set aside";
  EXPECT_EQ(hmtest::ReadFile(StorePath()), text) << "the editor's file stays the store";
  EXPECT_EQ(Platform::TakeRegistrySetAsideNotices(), "");
}

}  // namespace
