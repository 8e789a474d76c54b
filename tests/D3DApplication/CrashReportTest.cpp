// A renderer that crashes is restarted to offer the report: the dialog, the mail through an SMTP
// server of the test, and at most one report a day.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "Dialogs/Dialogs.h"
#include "Telemetry/MiniDump.h"
#include "Telemetry/Telemetry.h"
#include "Telemetry/servers/TestServers.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
#include "Windows/RuntimeRoot.h"
#include "common/TestSupport.h"

namespace {

const char* const kProductKey = "Software\\Orvinde\\Simple 3D Screensaver";

int Fail(int code, const char* what) {
  std::fprintf(stderr, "started frame: %s\n", what);
  return code;
}

class CCrashInLoad : public CTestApplication {
 public:
  HRESULT LoadScene() override {
    std::raise(SIGSEGV);
    return S_OK;
  }
};

HM_CHILD(crash_for_report) {
  setenv("HM_RELAUNCH_CHILD", "relaunched_report", 1);
  setenv("HM_START_SIGNAL", args[0].c_str(), 1);
  setenv("HM_REPORT_SIGNAL", args[1].c_str(), 1);
  AllowCrashRelaunch();  // as the renderer's entry does
  CCrashInLoad app;
  app.Create(GetModuleHandleA(nullptr));
  return 5;
}

// The restarted renderer's command line as the crashed one prepared it: the files in quotes.
std::string RelaunchedCommandLine(const std::vector<std::string>& args) {
  std::string line = "\"/opt/app/renderer.exe\"";
  for (const std::string& a : args) line += a.compare(0, 1, "/") == 0 ? " " + a : " \"" + a + "\"";
  return line;
}

// The restarted renderer: tells the test it runs and when the dialog opens, then agrees.
HM_CHILD(relaunched_report) {
  const char* signal = std::getenv("HM_REPORT_SIGNAL");
  hmtest::Signal::Notify(std::getenv("HM_START_SIGNAL"), "started");
  Dialogs::SetResponder([signal](HWND hDlg, int id) {
    hmtest::Signal::Notify(signal, "dialog " + std::to_string(id));
    Dialogs::PressButton(hDlg, 202);
  });
  CTestApplication app(RelaunchedCommandLine(args));
  app.Create(GetModuleHandleA(nullptr));
  return 5;  // never reached: the report ends the process
}

std::string Today() {
  char today[16] = {0};
  GetDateFormatA(0, 0, nullptr, "ddMMyy", today, sizeof(today));
  return today;
}

std::vector<hmtest::MailMessage> WaitForMail(hmtest::SmtpServer& server, size_t n) {
  for (int i = 0; i < 100 && server.Messages().size() < n; ++i) Sleep(100);
  return server.Messages();
}

TEST(CrashReport, TheRestartedRendererOffersTheReportOnceADay) {
  hmtest::SmtpServer server;
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "CrashMailServer",
                      "smtp://127.0.0.1:" + std::to_string(server.Port()), true);
  {
    hmtest::Signal started, report;
    EXPECT_EQ(hmtest::RunChild("crash_for_report", {started.Name(), report.Name()}), 1);
    EXPECT_EQ(started.WaitLine(), "started");
    EXPECT_EQ(report.WaitLine(), "dialog 199");
    const auto mails = WaitForMail(server, 1);
    ASSERT_EQ(mails.size(), 1u);
    const std::string& data = mails[0].data;
    EXPECT_NE(data.find("filename=\"Simple.txt\""), std::string::npos) << "the crashed run's log";
    const size_t dump = data.find("filename=\"minidump.dmp\"\r\n\r\n");
    ASSERT_NE(dump, std::string::npos);
    const size_t start = dump + std::strlen("filename=\"minidump.dmp\"\r\n\r\n");
    EXPECT_EQ(hmtest::Base64Decode(data.substr(start, 8)).substr(0, 4), "MDMP");
    std::string stored;
    for (int i = 0; i < 50 && stored != Today(); ++i) {
      Sleep(100);
      ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", stored, true);
    }
    EXPECT_EQ(stored, Today());
  }
  {
    // The same day again: the renderer is restarted, shows no dialog and sends nothing.
    hmtest::Signal started, report;
    EXPECT_EQ(hmtest::RunChild("crash_for_report", {started.Name(), report.Name()}), 1);
    EXPECT_EQ(started.WaitLine(), "started");
    EXPECT_EQ(report.WaitLine(3000), "");
    Sleep(500);
    EXPECT_EQ(server.Messages().size(), 1u);
  }
}

// A crash in the loading that leaves its mark in the log and on the crashing thread's stack.
class CCrashInLoadWithMark : public CTestApplication {
 public:
  explicit CCrashInLoadWithMark(const std::string& mark) : m_strMark(mark) {}
  HRESULT LoadScene() override {
    g_Log.Printf("log mark %s\n", m_strMark.c_str());
    volatile char mark[32] = {0};
    std::snprintf(const_cast<char*>(mark), sizeof(mark), "stack mark %s", m_strMark.c_str());
    std::raise(SIGSEGV);
    return mark[0] ? S_OK : E_FAIL;
  }

 private:
  std::string m_strMark;
};

HM_CHILD(crash_with_mark) {
  setenv("HM_RELAUNCH_CHILD", "relaunched_held_report", 1);
  setenv("HM_REPORT_SIGNAL", args[0].c_str(), 1);
  setenv("HM_REPORT_GO", args[2].c_str(), 1);
  setenv("HM_REPORT_ANSWER", args[3].c_str(), 1);
  AllowCrashRelaunch();
  CCrashInLoadWithMark app(args[1]);
  app.Create(GetModuleHandleA(nullptr));
  return 5;
}

// The restarted renderer whose dialog waits, as a user's would, until the test's file is there;
// then it is answered with the button the crash was given.
HM_CHILD(relaunched_held_report) {
  const std::string signal = std::getenv("HM_REPORT_SIGNAL"), go = std::getenv("HM_REPORT_GO");
  const int answer = std::atoi(std::getenv("HM_REPORT_ANSWER"));
  const std::string line = RelaunchedCommandLine(args);
  Dialogs::SetResponder([signal, go, answer, line](HWND hDlg, int id) {
    hmtest::Signal::Notify(signal, "dialog " + std::to_string(id) + " " + line);
    for (int i = 0; i < 600 && GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    Dialogs::PressButton(hDlg, answer);
  });
  CTestApplication app(line);
  app.Create(GetModuleHandleA(nullptr));
  return 5;
}

// An attachment of a report mail, decoded; empty when the mail has none of that name.
std::string Attachment(const std::string& mail, const std::string& name) {
  const std::string header = "filename=\"" + name + "\"\r\n\r\n";
  const size_t at = mail.find(header);
  if (at == std::string::npos) return std::string();
  const size_t start = at + header.size();
  return hmtest::Base64Decode(mail.substr(start, mail.find("\r\n\r\n", start) - start));
}

// Three crashes in a row, each rewriting the log the one before wrote, while the first reports'
// dialogs are still open: each report sends its own crash's dump and log, and the files go once
// it is answered, sent or not.
TEST(CrashReport, CrashesInARowEachSendTheirOwnDumpAndLog) {
  hmtest::SmtpServer server;
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "CrashMailServer",
                      "smtp://127.0.0.1:" + std::to_string(server.Port()), true);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", "", true);
  const std::string go = hmtest::MakeTempDir("go") + "/answer";
  const char* const kMarks[] = {"one", "two", "three", "four"};
  std::vector<std::unique_ptr<hmtest::Signal>> reports;
  std::vector<std::string> lines;
  for (const char* mark : kMarks) {
    reports.push_back(std::make_unique<hmtest::Signal>());
    // The fourth is declined.
    const std::string answer = std::string(mark) == "four" ? "200" : "202";
    EXPECT_EQ(hmtest::RunChild("crash_with_mark", {reports.back()->Name(), mark, go, answer}), 1) << mark;
    lines.push_back(reports.back()->WaitLine());
    EXPECT_EQ(lines.back().compare(0, 11, "dialog 199 "), 0) << mark << ": " << lines.back();
  }
  const std::string crashes = hmtest::Root() + "/state/Crashes";
  struct stat st{};
  for (const std::string& line : lines) {
    const std::vector<std::string> files = CrashReportFiles(line);
    ASSERT_EQ(files.size(), 2u) << line;
    for (const std::string& f : files) EXPECT_EQ(stat(Platform::ToNativePath(f).c_str(), &st), 0) << f;
  }
  hmtest::WriteFile(go, "");
  const auto mails = WaitForMail(server, 3);
  ASSERT_EQ(mails.size(), 3u);
  std::set<std::string> sent;
  for (const auto& mail : mails) {
    const std::string log = Attachment(mail.data, "Simple.txt"), dump = Attachment(mail.data, "minidump.dmp");
    ASSERT_EQ(dump.compare(0, 4, "MDMP"), 0);
    std::string own;
    for (const char* mark : kMarks)
      if (log.find(std::string("log mark ") + mark + "\n") != std::string::npos) own += mark;
    EXPECT_TRUE(own == "one" || own == "two" || own == "three") << "one crash's log: " << own;
    for (const char* mark : kMarks)
      EXPECT_EQ(dump.find(std::string("stack mark ") + mark) != std::string::npos, own == mark)
          << "the dump sent with the log of " << own << ", the mark of " << mark;
    sent.insert(own);
  }
  EXPECT_EQ(sent.size(), 3u) << "each crash's report once";
  for (const std::string& line : lines) {
    const std::vector<std::string> files = CrashReportFiles(line);
    const std::string folder = Platform::ToNativePath(files[0].substr(0, files[0].rfind('\\')));
    for (int i = 0; i < 300 && stat(folder.c_str(), &st) == 0; ++i) Sleep(100);
    EXPECT_NE(stat(folder.c_str(), &st), 0) << folder << " is left";
  }
}

// A frame started for real: its start-up report names the adapter's memory as the system knows
// it, and usage statistics switched off make no client. A child: a started renderer keeps its
// single-instance mutex until its process ends, and the test process starts renderers later.
HM_CHILD(started_frame_report) {
  (void)args;
  CTestApplication app;
  if (app.Create(GetModuleHandleA(nullptr)) != S_OK) return Fail(20, "the start failed");
  if (app.m_pAnalytics) return Fail(21, "a usage client although disabled");
  const std::string log = g_Log.GetText();
  const size_t line = log.find("Free video memory: ");
  if (line == std::string::npos) return Fail(22, "no video memory line");
  if (log.compare(line, 22, "Free video memory: 0MB") == 0) return Fail(23, "no video memory reported");
  if (app.GetVideoMemorySize() == 0) return Fail(24, "no video memory size");
  app.Cleanup3DEnvironment();
  return 0;
}

TEST(CrashReport, AStartedFrameReportsItsVideoMemoryAndMakesNoClientWhenDisabled) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", "", true);
  EXPECT_EQ(hmtest::RunChild("started_frame_report"), 0) << "see the child's message";
}

}  // namespace
