// Registry string helpers, the strings-file loader, the application timer, the CPU clock.
#include <gtest/gtest.h>

#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Utils/CCPUClock.h"
#include "Utils/CLogFile.h"
#include "Utils/DXUtil.h"
#include "Utils/SystemHelpers.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// The raw values are written through the open handle, while the helpers under test find the same
// key by its path. The tests of this fixture share that one key, so each uses value names of its
// own.
class RegistryStrings : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(m_key); }
  void SetRaw(const char* name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetValueExA(m_key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  static constexpr const char* kKey = "Software\\HmHelpers";
  HKEY m_key = nullptr;
};

// A terminator is not required: "abcdef" is read to its last stored byte, while "ab\0cd" ends at
// the zero and gives "ab". An empty value counts as success but leaves the caller's string alone,
// and a type other than REG_SZ fails without touching it.
TEST_F(RegistryStrings, ReadsTextUpToItsStoredEnd) {
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
    HRESULT hr;
    const char* out;
  } cases[] = {
      {"Terminated", REG_SZ, std::string("abc\0", 4), S_OK, "abc"},
      {"Unterminated", REG_SZ, "abcdef", S_OK, "abcdef"},
      {"InnerZero", REG_SZ, std::string("ab\0cd", 5), S_OK, "ab"},
      {"Empty", REG_SZ, std::string(), S_OK, "previous"},
      {"Dword", REG_DWORD, std::string("\x01\0\0\0", 4), E_FAIL, "previous"},
      {"Binary", REG_BINARY, "xyz", E_FAIL, "previous"},
  };
  for (const Case& c : cases) SetRaw(c.name, c.type, c.bytes);
  for (const Case& c : cases) {
    // Set again for each row, so that "previous" in the result means this call did not write to
    // it.
    std::string out = "previous";
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kKey, c.name, out, true), c.hr) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
  std::string out = "previous";
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kKey, "Missing", out, false), E_FAIL);
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "Software\\NoSuchKey", "x", out, false), E_FAIL);
  EXPECT_EQ(out, "previous");
}

// The test does not create the "New" subkey itself; the write has to provide it for the open below
// to succeed.
TEST_F(RegistryStrings, WritesTextWithoutItsTerminator) {
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, "Software\\HmHelpers\\New", "Value", "text", false), S_OK);
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HmHelpers\\New", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With a null data pointer the call reports only type and size. The size of "text" must be 4; a
  // stored terminator would make it 5.
  ASSERT_EQ(RegQueryValueExA(k, "Value", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4u);
  std::string back;
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "Software\\HmHelpers\\New", "Value", back, false), S_OK);
  EXPECT_EQ(back, "text");
}

TEST(IsWow64, NativeProgramsAreNotWow64) { EXPECT_FALSE(IsWow64()); }

// The main storage is global and is given a pointer to the fixture's disk, so the disk must be
// removed in TearDown, before the fixture is destroyed.
class StringsFile : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = hmtest::MakeTempDir("strings");
    m_disk.SetPath(m_dir);
    Storage::GetMainStorage()->AddStorage(&m_disk, true);
  }
  void TearDown() override { Storage::GetMainStorage()->RemoveStorage(&m_disk); }
  std::string m_dir;
  Storage::CDiskStorage m_disk;
};

// "\r" and "\n" each split on their own, so a Windows line end yields an extra empty piece.
// "one\r\ntwo\r\n" has four separators and therefore five pieces, the last one empty. The "old"
// line must be gone, as a successful load replaces the list.
TEST_F(StringsFile, EverySeparatorSplitsAndEmptyPiecesStay) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"one\r\ntwo\r\n", {"one", "", "two", "", ""}},
      {"a\nb", {"a", "b"}},
      {"a\rb\n\nc", {"a", "b", "", "c"}},
      {"single", {"single"}},
  };
  for (const Case& c : cases) {
    hmtest::WriteFile(m_dir + "/list.txt", c.text);
    std::vector<std::string> lines = {"old"};
    EXPECT_TRUE(LoadStringsFile("list.txt", lines));
    EXPECT_EQ(lines, c.pieces);
  }
}

// An empty file is treated like a missing one: the loader returns false, logs the name and leaves
// the caller's list as it was.
TEST_F(StringsFile, MissingOrEmptyFileLogsAndKeepsTheListAndClosesTheFile) {
  hmtest::WriteFile(m_dir + "/empty.txt", "");
  for (const char* name : {"empty.txt", "missing.txt"}) {
    std::vector<std::string> lines = {"keep"};
    EXPECT_FALSE(LoadStringsFile(name, lines));
    EXPECT_EQ(lines, std::vector<std::string>{"keep"});
    EXPECT_NE(g_Log.GetText().find(std::string("Error: Failed to open strings file name \"") + name + "\"."),
              std::string::npos);
  }
  // Removing the folder reports files it still holds; the empty file was handed back.
  std::string before = g_Log.GetText();
  Storage::GetMainStorage()->RemoveStorage(&m_disk);
  EXPECT_EQ(g_Log.GetText().substr(before.size()).find("files are open"), std::string::npos);
  // Put back so that the removal in TearDown again finds the disk registered.
  Storage::GetMainStorage()->AddStorage(&m_disk, true);
}

TEST(DXUtilTimer, StopsHoldsAndContinues) {
  // Commands 3 and 0 ask for nothing the timer does, and it answers them with -1.
  EXPECT_EQ(DXUtil::Timer(3), -1.0f);
  EXPECT_EQ(DXUtil::Timer(0), -1.0f);
  DXUtil::Timer(DXUtil::TIMER_START);
  Sleep(5);
  DXUtil::Timer(DXUtil::TIMER_STOP);
  float a = DXUtil::Timer(DXUtil::TIMER_GETAPPTIME);
  Sleep(200);
  float b = DXUtil::Timer(DXUtil::TIMER_GETAPPTIME);
  // Exact equality is right despite the 200 ms in between, because a stopped timer keeps reporting
  // the moment it was stopped.
  EXPECT_EQ(a, b);
  EXPECT_GT(a, 0.0f);
  DXUtil::Timer(DXUtil::TIMER_STOP);  // a second stop keeps the first stop time
  EXPECT_EQ(DXUtil::Timer(DXUtil::TIMER_GETAPPTIME), a);
  DXUtil::Timer(DXUtil::TIMER_START);
  // Had the pause been counted, this reading would be at least a + 0.2, well beyond the limit of a
  // + 0.1 checked below.
  float c = DXUtil::Timer(DXUtil::TIMER_GETAPPTIME);
  EXPECT_GE(c, a);
  EXPECT_LT(c, a + 0.1f);  // the stopped 200 ms did not count
  // A start while running must not send the time backwards.
  DXUtil::Timer(DXUtil::TIMER_START);
  EXPECT_GE(DXUtil::Timer(DXUtil::TIMER_GETAPPTIME), c);
}

// The constructor does the measuring, so the result is ready at once. The range is wide enough for
// real processors and catches a zero or a value in the wrong unit.
TEST(CPUClock, MeasuresAPlausibleClock) {
  CCPUClock clock;
  EXPECT_GT(clock.m_nMHz, 50);
  EXPECT_LT(clock.m_nMHz, 20000);
}

}  // namespace
