// The error mode and unhandled-exception filter over fatal signals; volume information and the
// shell's "open".
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// The child sets this before raising, because an exception filter receives only the exception
// pointers and has no other way to learn where to report.
std::string s_strSignal;

// Sends the code as eight upper-case hex digits, the form the table's strings use; a missing
// record would arrive as "00000000". The text goes through Notify because the exit status shows
// only how the process ended.
LONG ReportingFilter(EXCEPTION_POINTERS* pInfo) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08X", pInfo && pInfo->ExceptionRecord ? pInfo->ExceptionRecord->ExceptionCode : 0u);
  hmtest::Signal::Notify(s_strSignal, text);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Takes the parent's signal name and the signal number in decimal. Status 3 means a filter was
// already installed, and 0 means the raise came back; both differ from the 128-based status the
// parent expects.
HM_CHILD(fault_with_filter) {
  s_strSignal = args[0];
  if (SetUnhandledExceptionFilter(ReportingFilter) != nullptr) return 3;
  std::raise(std::atoi(args[1].c_str()));
  return 0;
}

struct FaultCase {
  int signal;
  const char* code;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << "signal " << c.signal; }

class FaultFilterTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultFilterTest, TheFilterSeesTheExceptionAndTheProcessStillDies) {
  hmtest::Signal seen;
  // Death by a signal is expected as 128 plus its number, so SIGSEGV (11 on Linux) gives 139.
  // Handling the exception in the filter must not keep the process alive.
  EXPECT_EQ(hmtest::RunChild("fault_with_filter", {seen.Name(), std::to_string(GetParam().signal)}),
            128 + GetParam().signal);
  EXPECT_EQ(seen.WaitLine(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultFilterTest,
                         ::testing::Values(FaultCase{SIGSEGV, "C0000005"}, FaultCase{SIGILL, "C000001D"},
                                           FaultCase{SIGFPE, "C0000094"}, FaultCase{SIGBUS, "C0000006"},
                                           FaultCase{SIGABRT, "40000015"}),
                         hmtest::CaseName());

HM_CHILD(fault_filter_removed) {
  s_strSignal = args[0];
  SetUnhandledExceptionFilter(ReportingFilter);
  // Clearing the filter has to hand back the one just installed, or the child ends with 3 before
  // raising.
  if (SetUnhandledExceptionFilter(nullptr) != ReportingFilter) return 3;
  std::raise(SIGSEGV);
  return 0;
}

TEST(FaultFilter, ARemovedFilterIsNotCalled) {
  hmtest::Signal seen;
  EXPECT_EQ(hmtest::RunChild("fault_filter_removed", {seen.Name()}), 128 + SIGSEGV);
  // The child has already ended here, so a short wait is enough; an empty line means that nothing
  // was reported.
  EXPECT_EQ(seen.WaitLine(500), "");
}

TEST(ErrorMode, ReturnsThePreviousMode) {
  // The starting mode depends on the process, so it is kept for the last call to restore instead
  // of being checked.
  const UINT first = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX), SEM_NOGPFAULTERRORBOX);
  EXPECT_EQ(SetErrorMode(first), SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

TEST(VolumeInformation, NamesTheFileSystemOfTheRootAndChecksTheBuffer) {
  char name[MAX_PATH] = {0};
  DWORD serial = 0, maxComponent = 0, flags = 1;
  ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &serial, &maxComponent, &flags, name, sizeof(name)));
  EXPECT_GT(std::strlen(name), 0u);
  for (const char* c = name; *c; ++c) EXPECT_FALSE(*c >= 'a' && *c <= 'z') << name;
  EXPECT_GE(maxComponent, 255u);
  char tiny[2];
  EXPECT_FALSE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, tiny, sizeof(tiny)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The buffer is large enough this time, so the failure can only come from the missing folder.
  EXPECT_FALSE(GetVolumeInformationA("C:\\no\\such\\folder\\", nullptr, 0, nullptr, nullptr, nullptr, name,
                                     sizeof(name)));
}

TEST(ShellExecute, AMissingFileOrAnUnknownVerbIsAnError) {
  const std::string missing = hmtest::Root() + "/missing.html";
  // The returned handle is really a number: above 32 means success, and lower values are error
  // codes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", missing.c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
            static_cast<uintptr_t>(SE_ERR_FNF));
  const std::string page = hmtest::WriteFile(hmtest::Root() + "/page.html", "<html></html>");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "print", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
            static_cast<uintptr_t>(SE_ERR_NOASSOC));
}

}  // namespace

namespace {

// A web address goes to the desktop's handler as it is (here a stand-in on PATH that records its
// arguments); without a handler the call says there is no association.
TEST(ShellExecute, AnAddressGoesToTheDesktopsHandler) {
  const std::string bin = hmtest::MakeTempDir("bin");
  const std::string seen = bin + "/seen";
  // The record is written under another name and then moved, so the polling loop below never finds
  // a half-written file.
  hmtest::WriteFile(bin + "/xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + seen + ".tmp && mv " + seen + ".tmp " + seen + "\n");
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "/usr/bin:/bin";
  // The test's folder comes first so that its xdg-open wins; the system folders stay because the
  // script needs mv.
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  const char* const kAddresses[] = {"https://www.orvinde.com/hollowmere/?lang=de&from=settings",
                                    "mailto:support@orvinde.com"};
  for (const char* address : kAddresses) {
    // Removes the previous round's record, which would otherwise end the wait at once.
    unlink(seen.c_str());
    EXPECT_GT(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, nullptr, address, nullptr, nullptr, SW_SHOWNORMAL)),
              32u)
        << address;
    // Waits at most 1000 times 10 ms, about ten seconds, since the handler may still be running
    // when the call returns.
    for (int i = 0; i < 1000 && access(seen.c_str(), F_OK) != 0; ++i) usleep(10000);
    EXPECT_EQ(hmtest::ReadFile(seen), std::string(address) + "\n");
  }
  setenv("PATH", hmtest::MakeTempDir("nobin").c_str(), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", kAddresses[0], nullptr, nullptr, SW_SHOWNORMAL)),
            static_cast<uintptr_t>(SE_ERR_NOASSOC));
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
