/*
 * Checks where the platform layer puts its folders, how it turns Windows paths into native ones
 * and that the last error belongs to one thread, in tests that stand apart from each other.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

TEST(RuntimeRoot, FoldersLiveUnderTheTestRoot) {
  const std::string& root = hmtest::Root();
  ASSERT_FALSE(root.empty());
  for (const std::string& dir : {Platform::RuntimeDir(), Platform::ConfigDir(), Platform::StateDir()}) {
    EXPECT_EQ(dir.compare(0, root.size(), root), 0) << dir;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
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
  DWORD seen = 1;
  // The new thread must read 0 although this one has just set an error. Starting seen at 1 shows
  // that the thread really stored its answer.
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
