// A renderer that crashes is restarted to offer the report: the dialog, the mail through an SMTP
// server of the test, and at most one report a day.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Dialogs/Dialogs.h"
#include "Telemetry/MiniDump.h"
#include "Telemetry/Telemetry.h"
#include "Telemetry/servers/TestServers.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"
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

// The restarted renderer: tells the test it runs and when the dialog opens, then agrees.
HM_CHILD(relaunched_report) {
  const char* signal = std::getenv("HM_REPORT_SIGNAL");
  hmtest::Signal::Notify(std::getenv("HM_START_SIGNAL"), "started");
  Dialogs::SetResponder([signal](HWND hDlg, int id) {
    hmtest::Signal::Notify(signal, "dialog " + std::to_string(id));
    Dialogs::PressButton(hDlg, 202);
  });
  std::string line = "\"/opt/app/renderer.exe\"";
  for (const std::string& a : args) line += " " + a;
  CTestApplication app(line);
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
