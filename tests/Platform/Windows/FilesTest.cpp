// Files, folders, paths and the environment.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// Resolves symbolic links; a path that cannot be resolved gives an empty string, which then fails
// the caller's comparison.
std::string Real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string ToWindows(std::string p) {
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// Every name FindFirstFileA/FindNextFileA report for a pattern, joined by spaces; or "error N".
std::string FindAll(const std::string& pattern) {
  WIN32_FIND_DATAA d;
  SetLastError(0);
  HANDLE h = FindFirstFileA(pattern.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
  // The first call already delivers a match, so it is taken before the loop asks for the next one.
  std::string out = d.cFileName;
  while (FindNextFileA(h, &d)) out += std::string(" ") + d.cFileName;
  // Read before FindClose, which may change the last error itself.
  DWORD end = GetLastError();
  FindClose(h);
  // A listing that ends normally adds nothing; another error is appended to the text, so it breaks
  // the caller's comparison.
  if (end != static_cast<DWORD>(ERROR_NO_MORE_FILES)) out += " (ended with " + std::to_string(end) + ")";
  return out;
}

}  // namespace

TEST(FileNames, WildcardMatchTable) {
  // The less obvious rules: "*.*" also matches names without a dot, "*." matches only those, and
  // "x.*" accepts a bare "x". Case is ignored. "*ab" against "aab" needs backtracking: with the
  // star empty, "a" fits but "b" meets the second "a", so the star must take one character and try
  // again.
  struct Case { const char* pattern; const char* name; bool match; } cases[] = {
      {"*", "anything", true},       {"*.*", "noext", true},        {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false}, {"a?c", "abc", true},          {"a?c", "ac", false},
      {"a*c", "ac", true},           {"a*b*c", "axxbyyc", true},    {"a*b*c", "axxbyy", false},
      {"*.", "readme", true},        {"*.", "read.me", false},      {"x.*", "x", true},
      {"x.*", "x.dat", true},        {"x.*", "xy", false},          {"README", "readme", true},
      {"?", "", false},              {"*a", "banana", true},        {"*ab", "aab", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::MatchFileName(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(FileNames, JoinInsideRefusesEscapes) {
  // An empty result means the name was refused. Absolute names, drive names and every ".."
  // component are refused, even "a/.." which would only lead back to the base. "a..b" passes
  // because its dots are part of a longer component, and the doubled slash in "sub//c" is folded.
  struct Case { const char* name; const char* out; } cases[] = {
      {"a.txt", "/base/a.txt"},      {"sub\\b.dds", "/base/sub/b.dds"}, {"./x", "/base/x"},
      {"..", ""},                    {"..\\x", ""},                     {"a/../../x", ""},
      {"a/..", ""},                  {"/etc/passwd", ""},               {"\\x", ""},
      {"C:\\x", ""},                 {"", ""},                          {".", ""},
      {"a..b", "/base/a..b"},        {"sub//c", "/base/sub/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::JoinInside("/base", c.name), c.out) << c.name;
}

class FindFiles : public testing::Test {
 protected:
  // Runs before each test of the fixture, so each one starts with its own folder. Every file holds
  // five bytes, the size that DataDescribesEachEntry checks.
  void SetUp() override {
    dir = hmtest::MakeTempDir("find");
    for (const char* f : {"a.txt", "B.TXT", "readme", "x1.dat", "x22.dat", ".hidden"}) {
      hmtest::WriteFile(dir + "/" + f, "12345");
    }
    mkdir((dir + "/sub").c_str(), 0700);
    win = ToWindows(dir);
  }
  // The same folder in two spellings: slashes for creating files, backslashes for the calls under
  // test.
  std::string dir, win;
};

TEST_F(FindFiles, PatternTable) {
  // The expected strings also fix the order: "." and ".." first, then the names sorted without
  // regard to case, so B.TXT stands between a.txt and readme. A pattern without a match in an
  // existing folder reports "file not found", while a missing folder reports "path not found". A
  // pattern that ends in a backslash names no entry and counts as the first kind.
  struct Case { const char* pattern; std::string expected; } cases[] = {
      {"\\*", ". .. .hidden a.txt B.TXT readme sub x1.dat x22.dat"},
      {"\\*.*", ". .. .hidden a.txt B.TXT readme sub x1.dat x22.dat"},
      {"\\*.txt", "a.txt B.TXT"},
      {"\\*.TxT", "a.txt B.TXT"},
      {"\\x?.dat", "x1.dat"},
      {"\\x*.dat", "x1.dat x22.dat"},
      {"\\*.", ". .. readme sub"},
      {"\\README", "readme"},
      {"\\sub", "sub"},
      {"\\nothing*", "error " + std::to_string(ERROR_FILE_NOT_FOUND)},
      {"\\missing\\*", "error " + std::to_string(ERROR_PATH_NOT_FOUND)},
      {"\\", "error " + std::to_string(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& c : cases) EXPECT_EQ(FindAll(win + c.pattern), c.expected) << c.pattern;
}

TEST_F(FindFiles, DataDescribesEachEntry) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((win + "\\sub").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(CloseHandle(h)) << "a find handle closes with CloseHandle too";
  h = FindFirstFileA((win + "\\a.txt").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(d.nFileSizeLow, 5u);
  EXPECT_EQ(d.nFileSizeHigh, 0u);
  ULARGE_INTEGER t;
  // The file time comes as two 32-bit halves, which the union joins into one 64-bit count.
  t.u.LowPart = d.ftLastWriteTime.dwLowDateTime;
  t.u.HighPart = d.ftLastWriteTime.dwHighDateTime;
  // Moves the Unix time from 1970 back to 1601 by adding 11644473600 seconds, then multiplies by
  // ten million to get units of 100 ns. The current time read as second 0 would give
  // 116444736000000000.
  LONGLONG now = (static_cast<LONGLONG>(time(nullptr)) + 11644473600ll) * 10000000ll;
  LONGLONG diff = now - static_cast<LONGLONG>(t.QuadPart);
  EXPECT_LT(diff < 0 ? -diff : diff, 3600ll * 10000000ll) << "written within the hour, in 100 ns since 1601";
  SetLastError(0);
  // An exact name has a single match, so the second request must already report the end.
  EXPECT_FALSE(FindNextFileA(h, &d));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // This handle is open and valid but of another kind, so the find calls have to check the kind
  // and not just whether a handle exists.
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(FindClose(ev)) << "not a find handle";
  EXPECT_FALSE(FindNextFileA(ev, &d));
  CloseHandle(ev);
}

TEST(Folders, ModuleAndSystemDirectoryAreTheExecutablesPlace) {
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  std::string exe = Real("/proc/self/exe");
  // The returned length leaves out the terminator, so it equals the size of the string.
  ASSERT_EQ(n, exe.size());
  EXPECT_EQ(std::string(buf), exe);
  char small[8];
  SetLastError(0);
  // On truncation this call returns the buffer size, here 8, and not the length needed: seven
  // characters and the terminator were stored.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), sizeof(small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), exe.substr(0, 7)) << "truncated and terminated";

  UINT s = GetSystemDirectoryA(buf, sizeof(buf));
  ASSERT_GT(s, 0u);
  EXPECT_EQ(std::string(buf), exe.substr(0, exe.rfind('/')));
  // Unlike the module name call, this one answers a short buffer with the full size needed,
  // terminator included.
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof(small)), s + 1) << "too small: the size needed";
}

TEST(Folders, WindowsAndTempFoldersArePrivateAndWritable) {
  char win[MAX_PATH], tmp[MAX_PATH];
  UINT w = GetWindowsDirectoryA(win, sizeof(win));
  DWORD t = GetTempPathA(sizeof(tmp), tmp);
  ASSERT_GT(w, 0u);
  ASSERT_GT(t, 0u);
  EXPECT_EQ(std::string(tmp).back(), '/');
  for (std::string d : {std::string(win), std::string(tmp)}) {
    // Comparing only the first Root().size() characters makes this a prefix test: both folders
    // must lie under the test's root.
    EXPECT_EQ(d.compare(0, hmtest::Root().size(), hmtest::Root()), 0) << d;
    EXPECT_NE(d, "/");
    EXPECT_EQ(access(d.c_str(), W_OK), 0) << d;
  }
  char tiny[4];
  // The needed size is one more than the length returned before, because it counts the terminator.
  // The next line asks the same with no buffer at all.
  EXPECT_EQ(GetTempPathA(sizeof(tiny), tiny), t + 1);
  EXPECT_EQ(GetWindowsDirectoryA(nullptr, 0), w + 1);
}

TEST(Folders, CurrentDirectoryRoundTrip) {
  char before[PATH_MAX];
  DWORD n = GetCurrentDirectoryA(sizeof(before), before);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), n + 1);
  std::string dir = hmtest::MakeTempDir("cwd");
  // The current directory belongs to the whole process, so the test sets the old one again at the
  // end; later tests may use relative paths.
  ASSERT_TRUE(SetCurrentDirectoryA(ToWindows(dir).c_str()));
  char now[PATH_MAX];
  GetCurrentDirectoryA(sizeof(now), now);
  // The system reports the directory with links resolved, so the expected path has to be resolved
  // as well.
  EXPECT_EQ(std::string(now), Real(dir));
  hmtest::WriteFile(dir + "/file", "x");
  // A name that exists but is a file gets a different error from a name that does not exist.
  EXPECT_FALSE(SetCurrentDirectoryA((dir + "/file").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(SetCurrentDirectoryA((dir + "/none").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(SetCurrentDirectoryA(before));
}

TEST(Files, CreateRemoveDeleteReportWindowsErrors) {
  std::string dir = hmtest::MakeTempDir("ops");
  std::string sub = ToWindows(dir) + "\\sub";
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesA(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last component may be new. Here its parent "no" is missing, so the path is at fault
  // and nothing is created.
  EXPECT_FALSE(CreateDirectoryA((sub + "\\no\\deeper").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  hmtest::WriteFile(dir + "/sub/f.txt", "hello");
  EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // Each removal call refuses the other's kind: RemoveDirectoryA a file, DeleteFileA a folder,
  // each with its own error code.
  EXPECT_FALSE(RemoveDirectoryA((sub + "\\f.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(DeleteFileA(sub.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // Linux decides deletion by the rights on the folder, not on the file, so a plain unlink would
  // succeed here. The refusal has to come from a check of the read-only attribute.
  chmod((dir + "/sub/f.txt").c_str(), 0444);
  EXPECT_TRUE(GetFileAttributesA((sub + "\\f.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileA((sub + "\\f.txt").c_str())) << "read-only";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Gives write permission back; the same delete then succeeds, which shows that the attribute
  // alone had blocked it.
  chmod((dir + "/sub/f.txt").c_str(), 0644);
  EXPECT_TRUE(DeleteFileA((sub + "\\f.txt").c_str()));
  EXPECT_FALSE(DeleteFileA((sub + "\\f.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A missing folder on the way gives "path not found", whereas the missing file just before gave
  // "file not found".
  EXPECT_FALSE(DeleteFileA((sub + "\\none\\f.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA((sub + "\\f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The folder is empty by now, so the removal refused earlier goes through.
  EXPECT_TRUE(RemoveDirectoryA(sub.c_str()));
  EXPECT_FALSE(RemoveDirectoryA(sub.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Files, MoveAndCopyNeverClobberUnasked) {
  std::string dir = hmtest::MakeTempDir("mv");
  std::string a = dir + "/a", b = dir + "/b", c = dir + "/c";
  hmtest::WriteFile(a, "first");
  hmtest::WriteFile(b, "second");
  SetLastError(0);
  // A plain POSIX rename would silently replace the target, so the refusal must be made on
  // purpose; reading b afterwards shows that it kept its content.
  EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(hmtest::ReadFile(b), "second");
  EXPECT_TRUE(MoveFileA(a.c_str(), c.c_str()));
  EXPECT_EQ(hmtest::ReadFile(c), "first");
  EXPECT_EQ(GetFileAttributesA(a.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(MoveFileA(a.c_str(), (dir + "/d").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // TRUE as the last argument forbids replacing an existing file. The error is ERROR_FILE_EXISTS
  // here, while the refused move gave ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(CopyFileA(c.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(hmtest::ReadFile(b), "second");
  EXPECT_TRUE(CopyFileA(c.c_str(), b.c_str(), FALSE));
  EXPECT_EQ(hmtest::ReadFile(b), "first");
  EXPECT_TRUE(CopyFileA(c.c_str(), (dir + "/e").c_str(), TRUE));
  EXPECT_EQ(hmtest::ReadFile(dir + "/e"), "first");
  EXPECT_FALSE(CopyFileA((dir + "/none").c_str(), (dir + "/f").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Of the names used, a was moved away, and d and f belong to calls that failed, so exactly b, c
  // and e may remain.
  EXPECT_EQ(FindAll(ToWindows(dir) + "\\*"), ". .. b c e") << "no temporary files are left behind";
}

TEST(Environment, VariablesFollowTheBufferContract) {
  setenv("HM_TEST_VAR", "value", 1);
  char buf[16];
  // Success returns the length without the terminator, 5 for "value"; the three-byte buffer below
  // gets 6, the size needed with it.
  EXPECT_EQ(GetEnvironmentVariableA("HM_TEST_VAR", buf, sizeof(buf)), 5u);
  EXPECT_STREQ(buf, "value");
  char tiny[3];
  EXPECT_EQ(GetEnvironmentVariableA("HM_TEST_VAR", tiny, sizeof(tiny)), 6u);
  unsetenv("HM_TEST_VAR");
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableA("HM_TEST_VAR", buf, sizeof(buf)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  setenv("HM_TEST_VAR", "", 1);
  // A zero result can mean "empty" or "missing", and only the last error tells them apart.
  // Starting from a non-zero value proves that the call clears it for an empty variable.
  SetLastError(5);
  EXPECT_EQ(GetEnvironmentVariableA("HM_TEST_VAR", buf, sizeof(buf)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "set but empty";
  unsetenv("HM_TEST_VAR");
}

TEST(Files, FullPathNameFoldsDotsAndSizes) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The drive is dropped and backslashes become slashes. Each ".." removes the component before
  // it, and one too many stays at the root, as in "/x/y/../../..". Relative names are put behind
  // the current directory, and a trailing slash is kept.
  struct Case { const char* in; std::string out; } cases[] = {
      {"C:\\a\\.\\b\\..\\c.txt", "/a/c.txt"},
      {"/x/y/../../..", "/"},
      {"rel\\file.log", std::string(cwd) + "/rel/file.log"},
      {"/dir/", "/dir/"},
  };
  for (const auto& c : cases) {
    char buf[4096];
    LPSTR part = nullptr;
    DWORD n = GetFullPathNameA(c.in, sizeof(buf), buf, &part);
    EXPECT_EQ(std::string(buf), c.out) << c.in;
    EXPECT_EQ(n, c.out.size()) << c.in;
  }
  char small[4];
  // "/abc/def" has eight characters, so nine bytes are needed and a buffer of four cannot hold
  // them.
  EXPECT_EQ(GetFullPathNameA("/abc/def", sizeof(small), small, nullptr), 9u);  // size with NUL
  EXPECT_EQ(GetFullPathNameA("", 10, small, nullptr), 0u);
}

TEST(Files, ShellFoldersAreUnderTheRuntimeRoot) {
  char path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  // A search from the end limited to position 0 can match only at the start, so this checks the
  // prefix.
  EXPECT_EQ(std::string(path).rfind(hmtest::Root(), 0), 0u) << path;
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, 0, path), E_FAIL);
}

// Outside a runtime root the pictures folder is the user's own: the environment, else the
// user-dirs.dirs entry, else ~/Pictures; made when asked to.
TEST(Files, ThePicturesFolderOfTheUsersDirectories) {
  const std::string saved = hmtest::Root();
  const char* savedHome = std::getenv("HOME");
  const std::string home = hmtest::MakeTempDir("home");
  unsetenv("HOLLOWMERE_ROOT");
  unsetenv("XDG_PICTURES_DIR");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", home.c_str(), 1);
  char path[MAX_PATH] = {0};
  // The folder does not exist in the fresh home, so the call fails when it may not create it and
  // succeeds on the next line, where it may.
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYPICTURES, FALSE));
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_EQ(std::string(path), home + "/Pictures");
  // The entry names a folder other than the default, so the fallback cannot produce the result by
  // chance. The desktop line before it checks that the right key is picked, and $HOME has to be
  // expanded.
  hmtest::WriteFile(home + "/.config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_EQ(std::string(path), home + "/Bilder");
  struct stat st;
  EXPECT_TRUE(stat((home + "/Bilder").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  // The file entry is still in place, so this result shows that the environment variable is
  // preferred to it.
  setenv("XDG_PICTURES_DIR", (home + "/env").c_str(), 1);
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_EQ(std::string(path), home + "/env");
  unsetenv("XDG_PICTURES_DIR");
  if (savedHome) setenv("HOME", savedHome, 1);
  // Puts the runtime root back, since the tests that follow share this process and its
  // environment.
  setenv("HOLLOWMERE_ROOT", saved.c_str(), 1);
}

namespace {

struct OpenCase {
  // Used in the folder name and as the GoogleTest case name, so it must be unique and consist of
  // letters, digits or underscores.
  const char* name;
  bool exists;         // the file is there (holding "old") before the call
  DWORD disposition;
  bool opens;
  DWORD lastError;     // after the call
  const char* after;   // the file's content afterwards, nullptr when it does not exist
};

class CreateFileTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(CreateFileTable, DispositionDecidesCreationAndTruncation) {
  const OpenCase& c = GetParam();
  const std::string dir = hmtest::MakeTempDir(std::string("open-") + c.name);
  const std::string path = dir + "/f.bin";
  if (c.exists) hmtest::WriteFile(path, "old");
  // A value that no row expects, so even the successful rows prove that the call sets the last
  // error itself.
  SetLastError(12345);
  HANDLE h = CreateFileA(ToWindows(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
  EXPECT_EQ(GetLastError(), c.lastError);
  if (h != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(CloseHandle(h));
  }
  // On top of the content, this tells an empty file ("") from none at all (nullptr).
  if (c.after) {
    EXPECT_EQ(hmtest::ReadFile(path), c.after);
  } else {
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  }
}

// Opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS succeeds and still reports
// ERROR_ALREADY_EXISTS, so callers cannot take a non-zero last error for failure. The content
// separates the two: CREATE_ALWAYS leaves "", OPEN_ALWAYS keeps "old". The invalid disposition
// must not leave a file behind.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, CreateFileTable,
    ::testing::Values(OpenCase{"new", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
                      OpenCase{"newexists", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
                      OpenCase{"always", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
                      OpenCase{"alwaysexists", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
                      OpenCase{"existing", true, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
                      OpenCase{"existingmissing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
                      OpenCase{"openalways", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
                      OpenCase{"openalwaysexists", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
                      OpenCase{"truncate", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
                      OpenCase{"truncatemissing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
                      OpenCase{"baddisposition", false, 0, false, ERROR_INVALID_PARAMETER, nullptr}),
    [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

}  // namespace

TEST(Files, ReadAndWriteFollowTheAccessAskedAtOpen) {
  const std::string dir = hmtest::MakeTempDir("rw");
  const std::string path = ToWindows(dir) + "\\data.bin";
  HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  // Starts with a wrong count, so the 6 below must have been written by the call.
  DWORD n = 99;
  ASSERT_TRUE(WriteFile(w, "abcdef", 6, &n, nullptr));
  EXPECT_EQ(n, 6u);
  char buf[16] = {};
  // The refused read must also reset the count, which still holds 6 from the write.
  EXPECT_FALSE(ReadFile(w, buf, sizeof buf, &n, nullptr)) << "opened for writing only";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(CloseHandle(w));
  EXPECT_FALSE(WriteFile(w, "x", 1, &n, nullptr)) << "closed";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE r = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // The reads share one file position: four of the six bytes come first, then the remaining two,
  // then none. The end of the file shows only as a count of zero with the call still succeeding.
  ASSERT_TRUE(ReadFile(r, buf, 4, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abcd");
  ASSERT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr)) << "the end of the file is no error";
  EXPECT_EQ(std::string(buf, n), "ef");
  ASSERT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr)) << "opened for reading only";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(r));
  EXPECT_EQ(CreateFileA(ToWindows(dir).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE)
      << "a folder is no file";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Files, OnlyTheDisplayPowerDeviceOpensAmongDeviceNames) {
  struct DeviceCase {
    const char* name;
    bool opens;
  };
  // The name must match as a whole, without regard to case and with either kind of slash; "LCD2"
  // and the bare prefix are therefore refused like any other device.
  const DeviceCase cases[] = {{"\\\\.\\LCD", true},         {"\\\\.\\lcd", true},       {"//./LCD", true},
                              {"\\\\.\\PhysicalDrive0", false}, {"\\\\.\\COM1", false},   {"\\\\.\\LCD2", false},
                              {"\\\\.\\", false}};
  for (const DeviceCase& c : cases) {
    SetLastError(0);
    HANDLE h = CreateFileA(c.name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.name;
    BOOL on = FALSE;
    if (h == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.name;
      continue;
    }
    EXPECT_TRUE(GetDevicePowerState(h, &on)) << c.name;
    EXPECT_TRUE(on) << "the headless monitor is on";
    DWORD n = 0;
    char b[4];
    EXPECT_FALSE(ReadFile(h, b, sizeof b, &n, nullptr)) << "the device is no file";
    EXPECT_TRUE(CloseHandle(h));
    // The first close ended the handle, so a second one has to be refused.
    EXPECT_FALSE(CloseHandle(h));
  }
  // A file handle is no display device.
  const std::string path = ToWindows(hmtest::MakeTempDir("notdev")) + "\\f";
  // The handle is open and valid, so the power query must reject it for its kind.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  BOOL on = FALSE;
  EXPECT_FALSE(GetDevicePowerState(f, &on));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(f);
}
