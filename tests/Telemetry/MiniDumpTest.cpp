// A child crashes on purpose; its dump is read back in the standard layout.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "DbgHelp/DbgHelp.h"
#include "Telemetry/MiniDump.h"
#include "Windows/RuntimeRoot.h"
#include "common/TestSupport.h"

namespace {

volatile int g_nAfterCall = 0;
int* volatile g_pNowhere = nullptr;

// A real fault, not one a checking build reports first.
__attribute__((noinline, no_sanitize("undefined"))) void CrashHere() { *g_pNowhere = 42; }
__attribute__((noinline)) void CallTheCrash() {
  CrashHere();
  ++g_nAfterCall;  // keeps the call from becoming a jump: its return address stays on the stack
}

HM_CHILD(crash_writing_dump) {
  if (!MiniDumpSetCrashFile(args[0].c_str())) return 3;
  if (args.size() > 1) {
    setenv("HM_RELAUNCH_CHILD", "relaunched_after_crash", 1);
    setenv("HM_TEST_SIGNAL", args[1].c_str(), 1);
    char self[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    PrepareCrashProcess((std::string("\"") + self + "\" /SHOWEXCEPTION").c_str());
  }
  SetUnhandledExceptionFilter(WriteMiniDump);
  CallTheCrash();
  return 5;
}

// Tells its command line, each argument after the switch in quotes as the prepared one has them.
HM_CHILD(relaunched_after_crash) {
  std::string line;
  for (const std::string& a : args) line += line.empty() ? a : " \"" + a + "\"";
  hmtest::Signal::Notify(std::getenv("HM_TEST_SIGNAL"), line);
  return 0;
}

template <class T>
T At(const std::string& d, uint32_t off) {
  T v;
  EXPECT_LE(off + sizeof(T), d.size());
  if (off + sizeof(T) > d.size()) return T();
  std::memcpy(&v, d.data() + off, sizeof(T));
  return v;
}

struct Dump {
  std::string bytes;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams;  // type -> (size, rva)
};

Dump Read(const std::string& path) {
  Dump d;
  d.bytes = hmtest::ReadFile(path);
  if (d.bytes.size() < 32) return d;
  const uint32_t count = At<uint32_t>(d.bytes, 8), dir = At<uint32_t>(d.bytes, 12);
  for (uint32_t i = 0; i < count; ++i)
    d.streams[At<uint32_t>(d.bytes, dir + i * 12)] = {At<uint32_t>(d.bytes, dir + i * 12 + 4),
                                                      At<uint32_t>(d.bytes, dir + i * 12 + 8)};
  return d;
}

std::string ReadString(const std::string& d, uint32_t rva) {
  const uint32_t n = At<uint32_t>(d, rva);
  std::string s;
  for (uint32_t i = 0; i < n / 2; ++i) s += static_cast<char>(At<uint16_t>(d, rva + 4 + i * 2));
  return s;
}

TEST(MiniDump, ACrashedChildLeavesADumpOfItsFaultAndStack) {
  const std::string path = hmtest::MakeTempDir("dump") + "/state/minidump.dmp";
  EXPECT_EQ(hmtest::RunChild("crash_writing_dump", {path}), 128 + SIGSEGV) << "without a restart the signal ends it";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Dump d = Read(path);
  ASSERT_GE(d.bytes.size(), 32u);
  EXPECT_EQ(d.bytes.substr(0, 4), "MDMP");
  EXPECT_EQ(At<uint32_t>(d.bytes, 4) & 0xFFFF, 0xA793u);
  for (uint32_t type : {3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(d.streams.count(type), 1u) << type;

  // The child runs at its own load address: functions are found through this program's base.
  const uint32_t modules = d.streams.at(4).second, moduleCount = At<uint32_t>(d.bytes, modules);
  char self[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  uint64_t childBase = 0;
  for (uint32_t i = 0; i < moduleCount; ++i)
    if (ReadString(d.bytes, At<uint32_t>(d.bytes, modules + 4 + i * 108 + 20)) == self)
      childBase = At<uint64_t>(d.bytes, modules + 4 + i * 108);
  ASSERT_NE(childBase, 0u) << "the module list does not name this program (" << moduleCount << " modules)";
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&CrashHere), &info), 0);
  const uint64_t ownBase = reinterpret_cast<uint64_t>(info.dli_fbase);
  auto inChild = [&](void (*f)()) { return reinterpret_cast<uint64_t>(f) - ownBase + childBase; };

  // Exception: the signal, the faulting address, the thread and its context.
  const uint32_t ex = d.streams.at(6).second;
  const uint32_t thread = At<uint32_t>(d.bytes, ex);
  EXPECT_EQ(At<uint32_t>(d.bytes, ex + 8), static_cast<uint32_t>(SIGSEGV));
  EXPECT_EQ(At<uint64_t>(d.bytes, ex + 24), 0u) << "the null pointer written through";
  const uint32_t ctx = At<uint32_t>(d.bytes, ex + 164);
  const uint64_t rip = At<uint64_t>(d.bytes, ctx + 0xF8), rsp = At<uint64_t>(d.bytes, ctx + 0x98);
  const uint64_t crashAt = inChild(&CrashHere);
  EXPECT_GE(rip, crashAt);
  EXPECT_LT(rip, crashAt + 64);

  // The faulting thread comes first in the list, with its stack, which holds the way back into
  // the caller.
  const uint32_t threads = d.streams.at(3).second;
  ASSERT_GE(At<uint32_t>(d.bytes, threads), 1u);
  EXPECT_EQ(At<uint32_t>(d.bytes, threads + 4), thread);
  const uint64_t stackStart = At<uint64_t>(d.bytes, threads + 4 + 24);
  const uint32_t stackSize = At<uint32_t>(d.bytes, threads + 4 + 32), stackRva = At<uint32_t>(d.bytes, threads + 4 + 36);
  EXPECT_LE(stackStart, rsp);
  ASSERT_GT(stackSize, 64u);
  const uint64_t caller = inChild(&CallTheCrash);
  bool returnPath = false;
  for (uint32_t off = 0; off + 8 <= stackSize; off += 8) {
    const uint64_t word = At<uint64_t>(d.bytes, stackRva + off);
    if (word > caller && word < caller + 64) returnPath = true;
  }
  EXPECT_TRUE(returnPath) << "no return address into the caller on the dumped stack";

  // The memory list holds that stack.
  const uint32_t memory = d.streams.at(5).second;
  EXPECT_EQ(At<uint32_t>(d.bytes, memory), 1u);
  EXPECT_EQ(At<uint64_t>(d.bytes, memory + 4), stackStart);
  EXPECT_EQ(At<uint16_t>(d.bytes, d.streams.at(7).second), 9u) << "x86-64";
}

TEST(MiniDump, AfterTheDumpTheRendererIsStartedForTheReportAndTheCrashedOneEndsWithOne) {
  const std::string path = hmtest::MakeTempDir("relaunch") + "/minidump.dmp";
  hmtest::Signal relaunched;
  EXPECT_EQ(hmtest::RunChild("crash_writing_dump", {path, relaunched.Name()}), 1);
  EXPECT_EQ(relaunched.WaitLine(), "/SHOWEXCEPTION");
  EXPECT_GT(hmtest::ReadFile(path).size(), 1000u);
}

// A run with a log crashes: the report's log is the copy made at the crash, beside the dump, which a
// later run that rewrites the log itself (while the report dialog is still open) does not change.
HM_CHILD(crash_with_log) {
  setenv("HM_RELAUNCH_CHILD", "relaunched_after_crash", 1);
  setenv("HM_TEST_SIGNAL", args[1].c_str(), 1);
  FILE* log = std::fopen(args[0].c_str(), "w");
  if (!log) return 3;
  std::fputs("a line of the crashed run\n", log);
  std::fflush(log);
  AllowCrashRelaunch();  // as the renderer's entry does
  PrepareCrashReport(args[0]);
  std::fputs("its last line\n", log);
  std::fflush(log);
  SetUnhandledExceptionFilter(WriteMiniDump);
  CallTheCrash();
  return 5;
}

TEST(MiniDump, TheReportSendsTheCrashedRunsOwnLog) {
  const std::string log = hmtest::MakeTempDir("crashlog") + "/Crashing.log";
  hmtest::Signal relaunched;
  EXPECT_EQ(hmtest::RunChild("crash_with_log", {log, relaunched.Name()}), 1);
  const std::string line = relaunched.WaitLine();
  EXPECT_EQ(line.compare(0, 15, "/SHOWEXCEPTION "), 0) << line;
  hmtest::WriteFile(log, "a later run's log\n");
  const std::vector<std::string> files = CrashReportFiles(line);
  ASSERT_EQ(files.size(), 2u) << line;
  const std::string folder = files[1].substr(0, files[1].rfind('\\'));
  EXPECT_EQ(files[1], folder + "\\minidump.dmp");
  EXPECT_EQ(files[0], folder + "\\Crashing.log") << "beside the dump, same name";
  EXPECT_GT(hmtest::ReadFile(Platform::ToNativePath(files[1])).size(), 1000u);
  EXPECT_EQ(hmtest::ReadFile(Platform::ToNativePath(files[0])),
            "a line of the crashed run\nits last line\nError: the program crashed (exception 0xC0000005)\n")
      << "the crashed run's lines and the crash's own";
  struct stat st{};
  ASSERT_EQ(stat(Platform::ToNativePath(files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DiscardCrashReport(files);
  EXPECT_NE(stat(Platform::ToNativePath(folder).c_str(), &st), 0) << "the crash's folder goes with its files";
}

// The report's files come from its command line, and only from one crash's folder: a start that
// names any other file would mail it and then remove it.
TEST(MiniDump, TheReportTakesOnlyTheFilesOfOneCrashsFolder) {
  const std::string dump = CrashDumpPath();
  const std::string folder = dump.substr(0, dump.rfind('\\'));
  const std::string crashes = folder.substr(0, folder.rfind('\\'));
  const std::string log = folder + "\\Run.log";
  const std::string other = crashes + "\\20000101-000000-1\\minidump.dmp";
  const struct {
    std::string line;
    std::vector<std::string> files;
  } kCases[] = {
      {"/SHOWEXCEPTION \"" + dump + "\" \"" + log + "\"", {log, dump}},
      {"\"C:\\app.exe\" /SHOWEXCEPTION \"" + dump + "\"", {dump}},
      {"/SHOWEXCEPTION", {}},
      {"/SHOWEXCEPTION \"" + crashes + "\\..\\Hollowmere.log\" \"" + dump + "\"", {dump}},
      {"/SHOWEXCEPTION \"" + folder + "\\..\\..\\registry.dat\"", {}},
      {"/SHOWEXCEPTION \"" + crashes + "\\minidump.dmp\"", {}},
      {"/SHOWEXCEPTION \"/etc/passwd\" \"" + log + "\"", {log}},
      {"/SHOWEXCEPTION \"" + dump + "\" \"" + other + "\"", {dump}},
      {"/SHOWEXCEPTION \"" + log + "\" \"" + other + "\"", {log}},
      {"/SHOWEXCEPTION \"" + dump + "\" \"" + folder + "\\sub\\x.log\"", {dump}},
  };
  for (const auto& c : kCases) EXPECT_EQ(CrashReportFiles(c.line), c.files) << c.line;
}

// Crashes in a row, each with the report dialog still open: each report has its own crash's dump
// and log copy, where each crash rewrote the last one's. The crashes differ in a mark on the
// crashing thread's stack.
HM_CHILD(crash_with_mark) {
  setenv("HM_RELAUNCH_CHILD", "relaunched_after_crash", 1);
  setenv("HM_TEST_SIGNAL", args[1].c_str(), 1);
  FILE* log = std::fopen(args[0].c_str(), "w");
  if (!log) return 3;
  std::fprintf(log, "run %s\n", args[2].c_str());
  std::fflush(log);
  AllowCrashRelaunch();
  PrepareCrashReport(args[0]);
  volatile char mark[32] = {0};
  std::snprintf(const_cast<char*>(mark), sizeof(mark), "stack mark %s", args[2].c_str());
  SetUnhandledExceptionFilter(WriteMiniDump);
  CallTheCrash();
  return mark[0];
}

TEST(MiniDump, CrashesInARowEachReportTheirOwnFiles) {
  const std::string log = hmtest::MakeTempDir("inarow") + "/Hollowmere.log";
  std::vector<std::vector<std::string>> reports;
  for (const char* run : {"1", "2", "3"}) {
    hmtest::Signal relaunched;
    EXPECT_EQ(hmtest::RunChild("crash_with_mark", {log, relaunched.Name(), run}), 1);
    reports.push_back(CrashReportFiles(relaunched.WaitLine()));
    ASSERT_EQ(reports.back().size(), 2u) << run;
  }
  for (size_t i = 0; i < reports.size(); ++i) {
    const std::string run = std::to_string(i + 1);
    const std::string logCopy = hmtest::ReadFile(Platform::ToNativePath(reports[i][0]));
    const std::string dump = hmtest::ReadFile(Platform::ToNativePath(reports[i][1]));
    EXPECT_EQ(logCopy.compare(0, 6, "run " + run + "\n"), 0) << logCopy;
    for (const char* other : {"1", "2", "3"}) {
      const bool own = run == other;
      EXPECT_EQ(dump.find(std::string("stack mark ") + other) != std::string::npos, own)
          << "the dump of crash " << run << ", the mark of crash " << other;
    }
  }
  for (const auto& files : reports) DiscardCrashReport(files);
}

// The address space this process has mapped now, in bytes.
rlim_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return static_cast<rlim_t>(std::atoll(line.c_str() + 7)) * 1024;
  return 0;
}

// A run whose address space reaches its limit (ulimit -v) faults or aborts where a library took a
// refused allocation for memory: it ends with the refusal said and exit code 1, without a dump or
// the report's restart. Before the limit is reached, or once the memory is given back after a peak
// at the limit, the same fault is the crash it is.
HM_CHILD(crash_out_of_address_space) {
  setenv("HM_RELAUNCH_CHILD", "relaunched_after_crash", 1);
  setenv("HM_TEST_SIGNAL", args[3].c_str(), 1);
  FILE* log = std::fopen(args[0].c_str(), "w");
  if (!log) return 3;
  std::fclose(log);
  AllowCrashRelaunch();
  PrepareCrashReport(args[0]);
  SetUnhandledExceptionFilter(WriteMiniDump);
  if (args[2] != "room") {
    std::vector<void*> maps;
    maps.reserve(1024);
    rlimit limit{MappedBytes() + (96u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 4;
    for (void* m; maps.size() < maps.capacity() &&
                  (m = mmap(nullptr, 1u << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) != MAP_FAILED;)
      maps.push_back(m);
    // The peak came to the limit; the crash comes later, with the memory given back.
    if (args[2] == "after the peak")
      for (void* m : maps) munmap(m, 1u << 20);
  }
  if (args[2] == "abort") std::abort();
  CallTheCrash();
  return 5;
}

TEST(MiniDump, AFaultWithTheAddressSpaceAtItsLimitIsTheRefusedMemoryNotACrash) {
  struct Case {
    const char* how;
    int code;
    const char* said;
    bool dump;
  } const cases[] = {{"fault", 1, "Error: the system refused memory; the run ends\n", false},
                     {"abort", 1, "Error: the system refused memory; the run ends\n", false},
                     {"room", 1, "Error: the program crashed (exception 0xC0000005)\n", true},
                     {"after the peak", 1, "Error: the program crashed (exception 0xC0000005)\n", true}};
  for (const Case& c : cases) {
    const std::string log = hmtest::MakeTempDir("refusedlog") + "/Refused.log";
    const std::string crashes = hmtest::Root() + "/state/Crashes";
    std::error_code ignored;
    std::filesystem::remove_all(crashes, ignored);
    hmtest::Signal relaunched;
    EXPECT_EQ(hmtest::RunChild("crash_out_of_address_space", {log, "Software\\Orvinde\\Refused Test", c.how,
                                                               relaunched.Name()}),
              c.code)
        << c.how;
    EXPECT_EQ(hmtest::ReadFile(log), c.said) << c.how;
    size_t dumps = 0;
    std::error_code none;
    for (const auto& folder : std::filesystem::directory_iterator(crashes, none))
      dumps += std::filesystem::exists(folder.path() / "minidump.dmp", none) ? 1 : 0;
    EXPECT_EQ(dumps, c.dump ? 1u : 0u) << c.how << ": the dump";
    struct stat st{};
    if (c.dump) {
      const std::vector<std::string> files = CrashReportFiles(relaunched.WaitLine());
      ASSERT_FALSE(files.empty()) << "the report's restart";
      EXPECT_EQ(stat(Platform::ToNativePath(files.back()).c_str(), &st), 0) << c.how << ": the dump";
    }
  }
}

// A link planted under the dump's name is not followed.
TEST(MiniDump, ALinkAtTheDumpsNameIsNotFollowed) {
  const std::string dir = hmtest::MakeTempDir("link");
  const std::string victim = hmtest::WriteFile(dir + "/victim", "keep");
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/minidump.dmp").c_str()), 0);
  hmtest::RunChild("crash_writing_dump", {dir + "/minidump.dmp"});
  EXPECT_EQ(hmtest::ReadFile(victim), "keep");
}

}  // namespace
