/*
 * Checks the folders, path mapping and last-error value that the Windows layer provides on a POSIX
 * system. The first test asks for the folders in this process, where they must lie under the test
 * root. The relative-XDG case needs a changed environment and working folder, so it runs in a
 * child process, which reports through its exit code while the parent looks at what was made on
 * disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <cstdio>

#include "Windows/RuntimeRoot.h"
#include "Windows/WinAutostart.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

TEST(RuntimeRoot, FoldersLiveUnderTheTestRoot) {
  const std::string& root = hmtest::Root();
  ASSERT_FALSE(root.empty());
  for (const std::string& dir : {Platform::RuntimeDir(), Platform::ConfigDir(), Platform::StateDir()}) {
    // Compares only the first root.size() characters, which makes this a prefix test.
    EXPECT_EQ(dir.compare(0, root.size(), root), 0) << dir;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

// Without HOLLOWMERE_ROOT, with every XDG folder variable relative: args are HOME and the
// working folder. Prints each folder it was given, and fails when one is not absolute.
HM_CHILD(RelativeXdgFolders) {
  unsetenv("HOLLOWMERE_ROOT");
  setenv("HOME", args[0].c_str(), 1);
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_PICTURES_DIR"})
    setenv(name, "rel-folder", 1);
  // A relative folder name would resolve against this working folder, so the parent can look here
  // for a stray rel-folder.
  if (chdir(args[1].c_str()) != 0) return 3;
  char pictures[MAX_PATH] = {0};
  SHGetSpecialFolderPathA(nullptr, pictures, CSIDL_MYPICTURES, TRUE);
  int bad = 0;
  for (const std::string& dir : {Platform::RuntimeDir(), Platform::ConfigDir(), Platform::StateDir(),
                                 Platform::AutostartDir(), std::string(pictures)}) {
    std::printf("%s\n", dir.c_str());
    if (dir.empty() || dir[0] != '/') ++bad;
  }
  // The exit code is the number of empty or relative folders, so 0 means that all five were
  // absolute.
  return bad;
}

TEST(RuntimeRoot, RelativeXdgFoldersAreIgnored) {
  const std::string home = hmtest::MakeTempDir("xdg-home");
  const std::string work = hmtest::MakeTempDir("xdg-work");
  EXPECT_EQ(hmtest::RunChild("RelativeXdgFolders", {home, work}), 0);
  struct stat st;
  EXPECT_NE(stat((work + "/rel-folder").c_str(), &st), 0) << "a folder was made under the working folder";
  EXPECT_EQ(stat((home + "/.config/hollowmere").c_str(), &st), 0);
  EXPECT_EQ(stat((home + "/.local/state/hollowmere").c_str(), &st), 0);
}

TEST(RuntimeRoot, WindowsPathsMapToNative) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"C:\\Program Files\\x.scr", "/Program Files/x.scr"},
      {"textures\\grass.dds", "textures/grass.dds"},
      {"plain/path", "plain/path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::ToNativePath(c.in), c.out) << c.in;
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  // Starts at 1 so that the expected 0 has to come from the new thread's own GetLastError.
  DWORD seen = 1;
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
