// Command lines, child processes, process handles and snapshots.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Windows/CommandLine.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// Resolves the link to the running executable into an absolute path, or gives an empty string if
// that fails. The tests use it to start themselves again and to check names reported for this
// process.
std::string SelfPath() {
  char buf[PATH_MAX];
  return realpath("/proc/self/exe", buf) ? std::string(buf) : std::string();
}

// Brackets each argument so that empty ones and blanks inside one stay visible: p, an empty string
// and x give [p][][x].
std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "[" + s + "]";
  return out;
}

// The process id keeps test runs at the same time apart, and the counter keeps names within one
// process apart. The result holds blanks, so it has to be quoted on a command line.
std::string UniqueName(const char* tag) {
  static int n = 0;
  return std::string("hm proc ") + tag + " " + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// Starts this test executable's child `name` through CreateProcessA with the given raw arguments.
bool StartChild(const std::string& name, const std::string& rawArgs, PROCESS_INFORMATION* pi,
                const char* cwd = nullptr, DWORD flags = 0) {
  // Only the program path is quoted here. rawArgs goes in as it is, so the caller controls the
  // quotes and backslashes that the child's splitting is tested with.
  std::string cmd = "\"" + SelfPath() + "\" --hm-child=" + name + (rawArgs.empty() ? "" : " " + rawArgs);
  // The command line goes into a writable buffer with its own NUL, because CreateProcessA takes a
  // non-const pointer and is allowed to change the text.
  std::vector<char> buf(cmd.begin(), cmd.end());
  buf.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  return CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, flags, nullptr, cwd, &si, pi) != FALSE;
}

}  // namespace

TEST(CommandLine, SplitTable) {
  // Backslashes count only in front of a quote: three and a quote give one backslash and a literal
  // quote, four and a quote give two backslashes and a quote that opens quoting. Inside quotes a
  // doubled quote is a literal one and quoting goes on, so a"b"" c d is the single argument ab" c
  // d.
  struct Case { const char* line; const char* argv; } cases[] = {
      {"prog", "[prog]"},
      {"  prog  a   b ", "[prog][a][b]"},
      {"\"C:\\Program Files\\x.scr\" /s", "[C:\\Program Files\\x.scr][/s]"},
      {"\"a\\\"b c", "[a\\][b][c]"},  // the program name takes no escapes
      {"p \"abc\" d e", "[p][abc][d][e]"},
      {"p a\\\\\\b d\"e f\"g h", "[p][a\\\\\\b][de fg][h]"},
      {"p a\\\\\\\"b c d", "[p][a\\\"b][c][d]"},
      {"p a\\\\\\\\\"b c\" d e", "[p][a\\\\b c][d][e]"},
      {"p a\"b\"\" c d", "[p][ab\" c d]"},
      {"p \"\" x", "[p][][x]"},
      {"p\ttab\t\"in side\"", "[p][tab][in side]"},
      {"p trailing\\", "[p][trailing\\]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Joined(Platform::SplitCommandLine(c.line)), c.argv) << c.line;
}

TEST(CommandLine, QuotingRoundTrips) {
  std::vector<std::string> args = {"plain", "", "two words", "quote\"inside", "back\\slash", "ends\\",
                                    "\\\"", "tab\there", "a\\\\\"b", "/s"};
  std::string line = Platform::JoinCommandLine("/some dir/prog", args);
  std::vector<std::string> back = Platform::SplitCommandLine(line);
  // The program's own name comes back in front, hence one more than args and the shift by one in
  // the loop.
  ASSERT_EQ(back.size(), args.size() + 1);
  EXPECT_EQ(back[0], "/some dir/prog");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]) << i;
}

TEST(CommandLine, OwnCommandLineStartsWithTheQuotedProgram) {
  std::string line = GetCommandLineA();
  std::string expected = "\"" + SelfPath() + "\"";
  EXPECT_EQ(line.compare(0, expected.size(), expected), 0) << line;
}

// Writes its own view of the command line and folder into args[0]; ends with code 7.
HM_CHILD(report) {
  std::vector<std::string> argv = Platform::SplitCommandLine(GetCommandLineA());
  std::string out;
  // Arguments 0 and 1 are the program and the --hm-child switch, so the test's own start at 2. The
  // bracketed list goes on the first line of the report and the working folder on the second.
  for (size_t i = 2; i < argv.size(); ++i) out += "[" + argv[i] + "]";
  char cwd[PATH_MAX];
  GetCurrentDirectoryA(sizeof(cwd), cwd);
  hmtest::WriteFile(args[0], out + "\n" + cwd);
  return 7;
}

TEST(CreateProcess, RunsAChildInItsFolderAndCollectsItsExitCode) {
  std::string dir = hmtest::MakeTempDir("proc cwd");
  std::string outFile = hmtest::Root() + "/report.txt";
  PROCESS_INFORMATION pi{};
  // The third argument reaches the child as back\\\"slash\", which must split into back\"slash"
  // with both quotes literal. The two blanks before /s separate arguments and must not produce an
  // empty one.
  std::string raw = "\"" + outFile + "\" \"two words\" back\\\\\\\"slash\\\"  /s";
  ASSERT_TRUE(StartChild("report", raw, &pi, dir.c_str())) << GetLastError();
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0) << "the main thread ended with it";
  // The child reports its folder with symbolic links resolved, so the expected path is resolved
  // too before comparing.
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  std::string expectArgs = "[" + outFile + "][two words][back\\\"slash\"][/s]";
  EXPECT_EQ(hmtest::ReadFile(outFile), expectArgs + "\n" + real);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// Exit code: how many of this process's descriptors lead to the file args[0].
HM_CHILD(count_descriptors_of) {
  int found = 0;
  for (const hmtest::Descriptor& d : hmtest::OpenDescriptors())
    if (d.target == args[0]) ++found;
  return found;
}

// Whatever opened them and however (a stream as the log opens it, a raw open without
// close-on-exec), our descriptors stay ours: the child gets its standard streams only.
TEST(CreateProcess, TheChildInheritsNoDescriptorsOfOurs) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(hmtest::Root().c_str(), real), nullptr);
  // The path is built on the resolved folder because the child compares it with the targets of its
  // descriptors, which hold resolved paths.
  const std::string file = std::string(real) + "/inherited.log";
  FILE* stream = std::fopen(file.c_str(), "w+");
  ASSERT_NE(stream, nullptr);
  // Together with the stream this makes two descriptors of the file, neither marked close-on-exec.
  // A plain fork and exec would pass both on and the child would exit with 2.
  const int raw = open(file.c_str(), O_RDONLY);
  ASSERT_GE(raw, 0);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(StartChild("count_descriptors_of", "\"" + file + "\"", &pi)) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  // Starts at a value the test does not expect, so a code that was not filled in cannot pass for
  // zero descriptors.
  DWORD code = 99;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u) << "descriptors of the file the child was given";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  close(raw);
  std::fclose(stream);
}

TEST(CreateProcess, FailuresSetTheLastError) {
  PROCESS_INFORMATION pi{};
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  char missing[] = "\"/nonexistent/dir/prog.exe\" /s";
  // The last error is cleared first, so the code read afterwards is known to come from this call.
  SetLastError(0);
  EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0);
  // The program exists and just the working folder is missing, which must be reported as
  // ERROR_DIRECTORY and not as a missing file.
  EXPECT_FALSE(StartChild("report", "x", &pi, "/nonexistent-folder"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  char empty[] = "   ";
  EXPECT_FALSE(CreateProcessA(nullptr, empty, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CreateProcess, ApplicationNameAndUnquotedPathsWithSpaces) {
  // A copy of this program in a folder with a space, started without quotes.
  std::string dir = hmtest::MakeTempDir("with space");
  std::string copy = dir + "/child prog.exe";
  ASSERT_TRUE(CopyFileA(SelfPath().c_str(), copy.c_str(), FALSE));
  std::string outFile = hmtest::Root() + "/unquoted.txt";
  // Nothing is quoted, so the program name has to be recognised across the blanks in both the
  // folder and the file name. outFile must hold no blank, or the child would get it as two
  // arguments.
  std::string cmd = copy + " --hm-child=report " + outFile + " z";
  std::vector<char> buf(cmd.begin(), cmd.end());
  buf.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  WaitForSingleObject(pi.hProcess, 20000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 7u);
  // The report leaves out the first two arguments, so exactly these two remain only if the child
  // saw its path with blanks as one argument.
  EXPECT_EQ(hmtest::ReadFile(outFile).substr(0, hmtest::ReadFile(outFile).find('\n')), "[" + outFile + "][z]");
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);

  // lpApplicationName names the program; the command line is only argv.
  std::string cmd2 = "whatever --hm-child=report " + outFile + " app";
  std::vector<char> buf2(cmd2.begin(), cmd2.end());
  buf2.push_back('\0');
  ASSERT_TRUE(CreateProcessA(SelfPath().c_str(), buf2.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 20000);
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// args[0]: event to set once running; then waits for ever.
HM_CHILD(set_and_wait) {
  HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, args[0].c_str());
  if (!ev) return 3;
  SetEvent(ev);
  // pause returns after a handled signal, so it is called in a loop; the process ends when it is
  // terminated from outside.
  for (;;) pause();
}

TEST(CreateProcess, SuspendedChildStartsOnResumeAndTerminateSetsTheCode) {
  std::string ename = UniqueName("started");
  // A manual-reset event, unset at first, with a name the child can open. Once set it stays set,
  // so the wait below cannot miss it.
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, ename.c_str());
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(StartChild("set_and_wait", "\"" + ename + "\"", &pi, nullptr, CREATE_SUSPENDED));
  EXPECT_EQ(WaitForSingleObject(ev, 50), WAIT_TIMEOUT) << "suspended: not running yet";
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  // ResumeThread returns the suspend count from before the call; 1 means the thread was suspended
  // once and now runs.
  EXPECT_EQ(ResumeThread(pi.hThread), 1u);
  EXPECT_EQ(WaitForSingleObject(ev, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1)) << "it has ended";
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(ev);
}

HM_CHILD(exit_process) {
  ExitProcess(static_cast<UINT>(std::atoi(args[0].c_str())));
}

HM_CHILD(wait_forever) {
  hmtest::Signal::Notify(args[0], "ready");
  for (;;) pause();
}

TEST(Processes, OpenProcessWaitsForAnyChildAndExitProcessSetsTheCode) {
  hmtest::Child child = hmtest::SpawnChild("exit_process", {"12"});
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child.Pid()));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  EXPECT_EQ(code, 12u);
  CloseHandle(h);
  EXPECT_EQ(child.Wait(), 12) << "the handle did not take the child's status from its parent";

  SetLastError(0);
  // The number lies far above the highest process id Linux hands out, so no running process can
  // have it.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7ffffff0u), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
  GetExitCodeProcess(GetCurrentProcess(), &code);
  EXPECT_EQ(code, STILL_ACTIVE);
}

// A child that hangs costs its test the bound of the wait, not the whole run.
TEST(Processes, ATestsWaitForAChildThatHangsEndsAtItsBound) {
  hmtest::Signal sig;
  hmtest::Child child = hmtest::SpawnChild("wait_forever", {sig.Name()});
  ASSERT_EQ(sig.WaitLine(20000), "ready");
  const auto start = std::chrono::steady_clock::now();
  // The bound is 300 ms. The child is then killed, and an end by signal is reported as 128 plus
  // its number, here 128 + 9 = 137.
  EXPECT_EQ(child.Wait(300), 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Processes, SnapshotListsUsAndOurChild) {
  hmtest::Signal sig;
  hmtest::Child child = hmtest::SpawnChild("wait_forever", {sig.Name()});
  ASSERT_EQ(sig.WaitLine(), "ready");
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 e;
  // A structure size too small for the entry must be refused before anything is filled in. Callers
  // have to set dwSize before the first call, as is done below.
  e.dwSize = 12;
  SetLastError(0);
  EXPECT_FALSE(Process32First(snap, &e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  e.dwSize = sizeof(e);
  std::string base = SelfPath().substr(SelfPath().rfind('/') + 1);
  bool self = false, kid = false;
  int count = 0;
  for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e)) {
    ++count;
    if (e.th32ProcessID == static_cast<DWORD>(getpid())) {
      self = true;
      EXPECT_EQ(std::string(e.szExeFile), base);
      EXPECT_EQ(e.th32ParentProcessID, static_cast<DWORD>(getppid()));
      EXPECT_GE(e.cntThreads, 1u);
    }
    if (e.th32ProcessID == static_cast<DWORD>(child.Pid())) {
      kid = true;
      EXPECT_EQ(std::string(e.szExeFile), base);
      EXPECT_EQ(e.th32ParentProcessID, static_cast<DWORD>(getpid()));
    }
  }
  // The loop ends at the first FALSE, and this code tells the normal end of the list from a
  // failure.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(self);
  EXPECT_TRUE(kid);
  EXPECT_GE(count, 2);
  EXPECT_TRUE(Process32First(snap, &e)) << "First starts over";
  EXPECT_TRUE(CloseHandle(snap));
  // Terminating through OpenProcess, as the single-instance code ends another program.
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child.Pid()));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(TerminateProcess(h, 9));
  EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  EXPECT_EQ(code, 9u);
  CloseHandle(h);
  // The handle reports the 9 given to TerminateProcess, while the parent's own wait sees the
  // signal that ended the child, 128 + 9 = 137.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
}
