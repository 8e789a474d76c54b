// The resources of this test program come from tests/Platform/resources.txt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Windows/Windows.h"

namespace {

const std::string kOne = "first numeric resource\n";
// The length is given explicitly because the data starts with a NUL, and the constructor taking
// just a pointer would yield an empty string. The literal is split before "end" because e is a hex
// digit and would be absorbed into the preceding \x00 escape. The count is 12 bytes before the
// split plus 3 after it, 15 in all.
const std::string kBinary("\x00\x01\x02HM\x00\xff\xfe\r\n\x1a\x00" "end", 15);
const std::string kControl = "speed 1.5\nheight 2\n";
const std::string kSpaces = "spaces in the name";

// Copies by the reported size, so embedded NULs survive. An empty resource gives "", while a
// failed load gives "<null>", so the two stay distinct in a comparison.
std::string Bytes(HRSRC res) {
  const DWORD size = SizeofResource(nullptr, res);
  const char* p = static_cast<const char*>(LockResource(LoadResource(nullptr, res)));
  return p ? std::string(p, size) : std::string("<null>");
}

// Read before main, as the language table is.
struct ReadAtStart {
  // Failures are stored as marker text rather than asserted, since no test is running yet;
  // ReadableDuringStaticInitialisation compares the stored text later.
  ReadAtStart() {
    HRSRC res = FindResourceA(nullptr, "TuningFile", "CONTROLFILE");
    control = res ? Bytes(res) : "<missing>";
    res = FindResourceA(nullptr, "scene.sss", RT_RCDATA);
    binary = res ? Bytes(res) : "<missing>";
  }
  std::string control, binary;
};
ReadAtStart g_readAtStart;

// An integer id is a small number stored in the pointer itself, so it must be recognised before
// anything reads it as a string. MAKEINTRESOURCEA(1) gives "#1", the same text as the string "#1".
// A null pointer would come out as "#0", so callers that may hold one check first.
std::string Describe(LPCSTR id) {
  return IS_INTRESOURCE(id) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(id)) : std::string(id);
}

// Reaches the callbacks as a LONG_PTR, so it must stay alive until the enumeration call returns.
struct Listed {
  std::vector<std::string> ids;
  // The default of -1 can't equal an element count, so the enumeration runs to its end.
  int stopAfter = -1;
};

BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR param) {
  auto* out = reinterpret_cast<Listed*>(param);
  // The tests enumerate with a null module, yet the callback is expected to receive the program's
  // real handle.
  EXPECT_EQ(module, GetModuleHandleA(nullptr));
  out->ids.push_back(Describe(type));
  // The entry is stored before the comparison, so with stopAfter = 1 the first call records one
  // type and then returns FALSE.
  return static_cast<int>(out->ids.size()) != out->stopAfter;
}

BOOL CALLBACK CollectName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param) {
  auto* out = reinterpret_cast<Listed*>(param);
  EXPECT_EQ(module, GetModuleHandleA(nullptr));
  // Every name handed out finds its resource again.
  EXPECT_NE(FindResourceA(module, name, type), nullptr) << Describe(name);
  out->ids.push_back(Describe(name));
  return static_cast<int>(out->ids.size()) != out->stopAfter;
}

}  // namespace

TEST(Resources, ReadableDuringStaticInitialisation) {
  EXPECT_EQ(g_readAtStart.control, kControl);
  EXPECT_EQ(g_readAtStart.binary, kBinary);
}

TEST(Resources, FindByNumberStringAndAnyCase) {
  // A null bytes pointer marks a lookup that must fail with the given error; error is not compared
  // for rows that succeed. Digits after # are decimal even with leading zeros, so "#010" means
  // type 10, not octal 8. An absent type gives the type error, while a name that exists only under
  // another type gives the name error.
  struct Case { LPCSTR name; LPCSTR type; const std::string* bytes; DWORD error; } cases[] = {
      {MAKEINTRESOURCEA(1), RT_RCDATA, &kOne, 0},
      {"#1", RT_RCDATA, &kOne, 0},
      {"#1", "#10", &kOne, 0},
      {"#0001", "#010", &kOne, 0},
      {"Scene.Sss", RT_RCDATA, &kBinary, 0},
      {"SCENE.SSS", MAKEINTRESOURCEA(10), &kBinary, 0},
      {"name with SPACES", RT_RCDATA, &kSpaces, 0},
      {"tuningfile", "controlfile", &kControl, 0},
      {MAKEINTRESOURCEA(1), "ControlFile", &kBinary, 0},  // same number, other type
      {"ABC", "#300", &kControl, 0},                      // made at build time
      {"1", RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},  // a string, not the number
      {"#", RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"#99999", RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"Missing", RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(2), RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"TuningFile", RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"Scene.Sss", "NOSUCHTYPE", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"Scene.Sss", MAKEINTRESOURCEA(11), nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"Scene.Sss", "10", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {nullptr, RT_RCDATA, nullptr, ERROR_INVALID_PARAMETER},
      {"Scene.Sss", nullptr, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    const std::string what = (c.name ? Describe(c.name) : "NULL") + " / " + (c.type ? Describe(c.type) : "NULL");
    // Neighbouring rows expect the same code, so without this reset an error left by the previous
    // row could satisfy the check.
    SetLastError(0);
    HRSRC res = FindResourceA(nullptr, c.name, c.type);
    if (c.bytes) {
      ASSERT_NE(res, nullptr) << what << " error " << GetLastError();
      EXPECT_EQ(Bytes(res), *c.bytes) << what;
    } else {
      EXPECT_EQ(res, nullptr) << what;
      EXPECT_EQ(GetLastError(), c.error) << what;
    }
  }
}

TEST(Resources, SizesAndTerminatingNul) {
  HRSRC empty = FindResourceA(nullptr, MAKEINTRESOURCEA(700), RT_RCDATA);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
  // An empty resource still has a non-null address, so callers must tell emptiness from the size.
  EXPECT_NE(LockResource(LoadResource(nullptr, empty)), nullptr);

  HRSRC bin = FindResourceA(nullptr, "Scene.Sss", RT_RCDATA);
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, bin), kBinary.size());
  // Text resources can be read as C strings: one NUL follows the bytes.
  HRSRC text = FindResourceA(nullptr, "#1", RT_RCDATA);
  const char* p = static_cast<const char*>(LockResource(LoadResource(nullptr, text)));
  // The reported size leaves out the terminator: the text has 23 bytes, at indexes 0 to 22, and
  // the NUL is at index 23.
  EXPECT_EQ(p[SizeofResource(nullptr, text)], '\0');
  // Each resource starts 16-byte aligned.
  for (HRSRC r : {empty, bin, text}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(LockResource(LoadResource(nullptr, r))) % 16, 0u);
  }
  // Loading twice hands out the same bytes; freeing is a no-op that reports FALSE.
  EXPECT_EQ(LoadResource(nullptr, bin), LoadResource(nullptr, bin));
  EXPECT_FALSE(FreeResource(LoadResource(nullptr, bin)));
}

TEST(Resources, ModuleHandles) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(FindResourceA(self, "Scene.Sss", RT_RCDATA), nullptr);
  // These names must match the test executable's name, with or without .exe and in either case;
  // renaming the program means changing them.
  EXPECT_EQ(GetModuleHandleA("test_Platform"), self);
  EXPECT_EQ(GetModuleHandleA("TEST_PLATFORM.exe"), self);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // The same resource was found through self above, so the module handle is the sole reason for
  // this lookup to fail.
  HMODULE other = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1000));
  SetLastError(0);
  EXPECT_EQ(FindResourceA(other, "Scene.Sss", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Resources, ForeignHandlesAreRefused) {
  HRSRC good = FindResourceA(nullptr, "Scene.Sss", RT_RCDATA);
  ASSERT_NE(good, nullptr);
  // Covers null, an address one byte past a real handle, and the address of an unrelated object.
  HRSRC bogus[] = {nullptr, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(good) + 1),
                   reinterpret_cast<HRSRC>(&g_readAtStart)};
  for (HRSRC h : bogus) {
    EXPECT_EQ(LoadResource(nullptr, h), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, h), 0u);
  }
  // Null passes through, which lets Bytes chain LoadResource and LockResource and test just the
  // final pointer.
  EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(Resources, EnumerateTypesInDirectoryOrder) {
  Listed listed;
  ASSERT_TRUE(EnumResourceTypesA(nullptr, CollectType, reinterpret_cast<LONG_PTR>(&listed)));
  // Comparing whole vectors also fixes the order: the named type first, then the numbered ones
  // ascending.
  EXPECT_EQ(listed.ids, (std::vector<std::string>{"CONTROLFILE", "#10", "#300"}));
}

TEST(Resources, EnumerateNamesOfAType) {
  // The first two rows name the same type, once as an integer and once as "#10", and must list the
  // same names. Names come back in mixed case even where the type was asked for in another case.
  struct Case { LPCSTR type; std::vector<std::string> names; } cases[] = {
      {RT_RCDATA, {"Name With Spaces", "Scene.Sss", "#1", "#700"}},
      {"#10", {"Name With Spaces", "Scene.Sss", "#1", "#700"}},
      {"controlFILE", {"TuningFile", "#1"}},
      {MAKEINTRESOURCEA(300), {"abc"}},
  };
  for (const auto& c : cases) {
    Listed listed;
    ASSERT_TRUE(EnumResourceNamesA(nullptr, c.type, CollectName, reinterpret_cast<LONG_PTR>(&listed)))
        << Describe(c.type);
    EXPECT_EQ(listed.ids, c.names) << Describe(c.type);
  }
}

TEST(Resources, EnumerationStopsWhenTheCallbackSaysSo) {
  Listed names;
  // This type has four names, so ending with two shows that the callback's FALSE cut the listing
  // short.
  names.stopAfter = 2;
  SetLastError(0);
  EXPECT_FALSE(EnumResourceNamesA(nullptr, RT_RCDATA, CollectName, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
  EXPECT_EQ(names.ids.size(), 2u);

  Listed types;
  types.stopAfter = 1;
  EXPECT_FALSE(EnumResourceTypesA(nullptr, CollectType, reinterpret_cast<LONG_PTR>(&types)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
  EXPECT_EQ(types.ids.size(), 1u);
}

TEST(Resources, EnumeratingAMissingTypeFails) {
  // Tries a missing type both by string and by number. The casts give both elements one type,
  // which the braced list needs for deduction.
  for (LPCSTR type : {static_cast<LPCSTR>("NOSUCHTYPE"), static_cast<LPCSTR>(RT_BITMAP)}) {
    Listed listed;
    SetLastError(0);
    EXPECT_FALSE(EnumResourceNamesA(nullptr, type, CollectName, reinterpret_cast<LONG_PTR>(&listed)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // An empty list shows that the callback was not called before the failure was reported.
    EXPECT_TRUE(listed.ids.empty());
  }
}
