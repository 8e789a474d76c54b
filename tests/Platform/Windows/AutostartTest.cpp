// The Run key of the current user as XDG autostart entries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Windows/WinAutostart.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Creates the Run key if it is missing and returns the first error code met. The size passed
// includes the closing NUL, as REG_SZ data does, so an empty text is stored as one byte.
LONG SetRun(const char* name, const std::string& text, DWORD type = REG_SZ) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return rc;
}

// Returns what follows "Exec=" up to the line's end, or an empty string without such a line.
// Searching with the line feed in front finds the key only at the start of a line; the 6 skips
// that line feed and the five characters of "Exec=".
std::string ExecLine(const std::string& file) {
  const std::string text = hmtest::ReadFile(file);
  const size_t at = text.find("\nExec=");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  return text.substr(at + 6, end - at - 6);
}

TEST(Autostart, ExecQuotesEveryArgument) {
  // Each argument gets its own double quotes. Inside them a backslash goes before $, the
  // backquote, the double quote and the backslash, and a percent sign is doubled, since a single
  // one starts a field code in a desktop entry: 50% becomes "50%%".
  EXPECT_EQ(Platform::DesktopExec({"/a b/$x`y\"z\\", "50%"}), "\"/a b/\\$x\\`y\\\"z\\\\\" \"50%%\"");
}

TEST(Autostart, RunValueWritesAndRemovesTheEntry) {
  const std::string file = Platform::AutostartDir() + "/HollowmereTestEntry.desktop";
  ASSERT_EQ(SetRun("HollowmereTestEntry", "\"/opt/Holl owmere/run.exe\" /w"), ERROR_SUCCESS);
  ASSERT_TRUE(Exists(file));
  // The blank inside the quotes stays in the first argument, the one outside separates the two,
  // and /w comes out quoted although it went in bare.
  EXPECT_EQ(ExecLine(file), "\"/opt/Holl owmere/run.exe\" \"/w\"");
  EXPECT_NE(hmtest::ReadFile(file).find("Type=Application\n"), std::string::npos);
  // The registry keeps the value as written: readers of the Run key see it unchanged.
  std::string back(64, '\0');
  DWORD size = static_cast<DWORD>(back.size());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRun, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExA(key, "HollowmereTestEntry", nullptr, nullptr, reinterpret_cast<BYTE*>(&back[0]), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_STREQ(back.c_str(), "\"/opt/Holl owmere/run.exe\" /w");

  // Two ways lead to the entry's removal: writing an empty command, here, and deleting the value,
  // below. The entry is written again in between so that the second way has something to remove.
  ASSERT_EQ(SetRun("HollowmereTestEntry", ""), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(file));

  ASSERT_EQ(SetRun("HollowmereTestEntry", "again"), ERROR_SUCCESS);
  ASSERT_TRUE(Exists(file));
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "HollowmereTestEntry"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(Exists(file));
}

// An autostart folder that cannot be made (a file holds its name): the Run value is refused with
// the entry, so the store never says the program starts at login when nothing would start it.
TEST(Autostart, AValueWhoseEntryCannotBeWrittenIsRefusedAndNotStored) {
  const std::string dir = Platform::AutostartDir();
  // The folder may be left from an earlier test and has to go before a file can take its name.
  ASSERT_NE(system(("rm -rf '" + dir + "'").c_str()), -1);
  hmtest::WriteFile(dir, "a file where the autostart folder goes");
  EXPECT_EQ(SetRun("HollowmereBlocked", "\"/opt/run.exe\" /w"), ERROR_PATH_NOT_FOUND);
  HKEY key = nullptr;
  // The key opens even though the value was refused, because SetRun creates the key before it sets
  // the value.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRun, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "HollowmereBlocked", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // Switching off needs no entry: it is stored, and deleting the value works as well.
  EXPECT_EQ(SetRun("HollowmereBlocked", ""), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "HollowmereBlocked"), ERROR_SUCCESS);
  RegCloseKey(key);
  // With the blocking file gone the same value is accepted, and the folder is made again along
  // with the entry.
  unlink(dir.c_str());
  EXPECT_EQ(SetRun("HollowmereBlocked", "\"/opt/run.exe\" /w"), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(dir + "/HollowmereBlocked.desktop"));
  EXPECT_EQ(SetRun("HollowmereBlocked", ""), ERROR_SUCCESS);
}

TEST(Autostart, OtherKeysAndUnsafeNamesMakeNoEntry) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char text[] = "x";
  ASSERT_EQ(RegSetValueExA(key, "NotRun", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 2), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(Exists(Platform::AutostartDir() + "/NotRun.desktop"));
  // A value name becomes a file name, so these would give a path outside the folder, a hidden file
  // and a bare ".desktop". The registry still accepts each value; only the entry is left out.
  for (const char* name : {"../escape", ".hidden", ""}) {
    ASSERT_EQ(SetRun(name, "x"), ERROR_SUCCESS) << name;
    EXPECT_FALSE(Exists(Platform::AutostartDir() + "/" + name + ".desktop")) << name;
  }
  EXPECT_FALSE(Exists(hmtest::Root() + "/escape.desktop"));
}

TEST(Autostart, TheEntryStartsItsCommand) {
  const std::string dir = hmtest::MakeTempDir("autostart run");
  // The blanks and the literal $HOME test the quoting: if the shell split the path or expanded the
  // variable, the marker would not be found under this name.
  const std::string marker = dir + "/started $HOME";
  const std::string script = hmtest::WriteFile(dir + "/run me.sh", "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  chmod(script.c_str(), 0755);
  ASSERT_EQ(SetRun("HollowmereStartTest", "\"" + script + "\" /w \"" + marker + "\""), ERROR_SUCCESS);
  const std::string exec = ExecLine(Platform::AutostartDir() + "/HollowmereStartTest.desktop");
  ASSERT_FALSE(exec.empty());
  // A session starts the entry's Exec; its quoting is the shell's double-quoted form.
  const int status = std::system(("sh -c '" + exec + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exec;
  EXPECT_EQ(hmtest::ReadFile(marker), "/w\n");
}

}  // namespace
