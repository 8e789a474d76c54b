// The crash dialog's model and the report mail through an SMTP server of the test.
#include <gtest/gtest.h>

#include "Dialogs/Dialogs.h"
#include "Telemetry/CrashReport.h"
#include "Telemetry/servers/TestServers.h"
#include "common/TestSupport.h"

namespace {

// Takes the crash report from the dialog to the mail: a responder answers the dialog in the user's
// place, RunCrashReport returns the answer and reports through its out parameter whether the mail
// went, and the messages recorded by a local SMTP server are taken apart and compared with the
// files. The dialog responder and the report hook are global, so the fixture sets the hook and the
// count anew before its tests and removes hook and responder after them. The later tests check
// single pieces without a server: attachment lines, Base64, shown names and the dialog itself.
int g_nReportsStored = 0;
void CountReport() { ++g_nReportsStored; }

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nReportsStored = 0;
    g_pfnReportSent = CountReport;
  }
  void TearDown() override {
    Dialogs::SetResponder(nullptr);
    g_pfnReportSent = nullptr;
  }
  TelemetrySettings Settings(int port) {
    TelemetrySettings s = TelemetrySettings::Defaults();
    s.mailServer = "smtp://127.0.0.1:" + std::to_string(port);
    s.mailRecipient = "support@example.org";
    s.mailSender = "reports@example.org";
    s.mailSenderName = "Crash Reporter";
    return s;
  }
  // The files of a report: a log and a dump of 100 bytes each kind of content.
  std::vector<std::string> Files(bool withDump = true) {
    const std::string dir = hmtest::MakeTempDir("report");
    std::string dump;
    // As 37 is odd, the 100 products all differ modulo 256: 0, 37, 74, 111, 148 and so on. The
    // dump thus starts with a NUL and has bytes above 127, which text handling would damage.
    for (int i = 0; i < 100; ++i) dump += static_cast<char>(i * 37);
    std::vector<std::string> files = {hmtest::WriteFile(dir + "/Hollowmere.log", "line one\r\n.leading dot\r\n")};
    // Without the dump the list still has two entries, but the second path names a file that
    // nothing wrote.
    files.push_back(withDump ? hmtest::WriteFile(dir + "/minidump.dmp", dump) : dir + "/missing.dmp");
    return files;
  }
  // Installs the answer before the dialog exists; it stays in force for later dialogs until the
  // responder is replaced or TearDown removes it.
  static void Press(int id) {
    Dialogs::SetResponder([id](HWND hDlg, int templateId) {
      EXPECT_EQ(templateId, 199);
      Dialogs::PressButton(hDlg, id);
    });
  }
};

// The parts of a multipart message: headers and decoded body of each.
struct Part {
  std::string headers, body;
};
// The separator ends in a line break, so it finds the boundaries that open a part but not the
// closing one, which has two dashes there. The search for a part's end leaves the line break out
// and stops at either kind.
std::vector<Part> Parts(const std::string& message, const std::string& boundary) {
  std::vector<Part> parts;
  const std::string sep = "--" + boundary + "\r\n";
  size_t pos = message.find(sep);
  while (pos != std::string::npos) {
    pos += sep.size();
    size_t end = message.find("--" + boundary, pos);
    if (end == std::string::npos) break;
    const std::string part = message.substr(pos, end - pos);
    const size_t blank = part.find("\r\n\r\n");
    parts.push_back({part.substr(0, blank), hmtest::Base64Decode(part.substr(blank + 4))});
    // Searches from the boundary just found, not from behind it, because the one that ends this
    // part also opens the next.
    pos = message.find(sep, end);
  }
  return parts;
}

TEST_F(CrashReportTest, AgreeingSendsOneMailWithBothFilesIntact) {
  hmtest::SmtpServer server;
  Press(202);
  const std::vector<std::string> files = Files();
  bool sent = false;
  EXPECT_EQ(RunCrashReport(files, Settings(server.Port()), &sent), 202);
  EXPECT_TRUE(sent);
  EXPECT_EQ(g_nReportsStored, 1);
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const hmtest::MailMessage& m = messages[0];
  EXPECT_EQ(m.from, "reports@example.org") << "the envelope sender is the sender, not the recipient";
  EXPECT_EQ(m.recipients, std::vector<std::string>{"support@example.org"});
  const std::string head = m.data.substr(0, m.data.find("\r\n\r\n"));
  // The values of Date and Message-ID are not fixed, so just their names are matched, with the
  // line break before them to show that they begin a header line.
  for (const char* h : {"To: <support@example.org>\r\n", "From: Crash Reporter <reports@example.org>\r\n",
                        "Subject: Crash report data\r\n", "MIME-Version: 1.0\r\n", "\r\nDate: ", "\r\nMessage-ID: <",
                        "Content-Type: multipart/mixed; boundary=\"==cd42448edf10bca4640bc7d6365e1961==\""})
    EXPECT_NE(head.find(h), std::string::npos) << h << " in\n" << head;
  const auto parts = Parts(m.data, "==cd42448edf10bca4640bc7d6365e1961==");
  ASSERT_EQ(parts.size(), 2u) << m.data;
  EXPECT_NE(parts[0].headers.find("filename=\"Hollowmere.txt\""), std::string::npos) << parts[0].headers;
  EXPECT_EQ(parts[0].body, hmtest::ReadFile(files[0]));
  EXPECT_NE(parts[1].headers.find("filename=\"minidump.dmp\""), std::string::npos);
  EXPECT_EQ(parts[1].body, hmtest::ReadFile(files[1]));
  EXPECT_NE(m.data.find("\r\n--==cd42448edf10bca4640bc7d6365e1961==--\r\n"), std::string::npos);
}

TEST_F(CrashReportTest, DecliningOrClosingSendsNothingAndStoresNothing) {
  hmtest::SmtpServer server;
  for (int id : {200, IDCANCEL}) {
    Press(id);
    // Starts as true, so the check below passes only if RunCrashReport itself writes false.
    // Closing with IDCANCEL must also come back as 200, the same as declining.
    bool sent = true;
    EXPECT_EQ(RunCrashReport(Files(), Settings(server.Port()), &sent), 200) << id;
    EXPECT_FALSE(sent);
  }
  // No responder: nobody can answer a headless dialog, which closes.
  Dialogs::SetResponder(nullptr);
  EXPECT_EQ(RunCrashReport(Files(), Settings(server.Port()), nullptr), 200);
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_EQ(g_nReportsStored, 0);
}

TEST_F(CrashReportTest, AMailTheRelayRefusesDoesNotCountAsSent) {
  hmtest::SmtpServer refusing(true);
  Press(202);
  bool sent = true;
  // The result is the button pressed, not the fate of the mail: it stays 202 although the server
  // refuses, and only the flag and the count tell the failure.
  EXPECT_EQ(RunCrashReport(Files(), Settings(refusing.Port()), &sent), 202);
  EXPECT_FALSE(sent);
  EXPECT_EQ(g_nReportsStored, 0);
}

TEST_F(CrashReportTest, WithoutTheDumpTheLogIsTheMessagesOnlyPart) {
  hmtest::SmtpServer server;
  Press(202);
  const std::vector<std::string> files = Files(false);
  RunCrashReport(files, Settings(server.Port()), nullptr);
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string& data = messages[0].data;
  EXPECT_EQ(data.find("multipart"), std::string::npos);
  const size_t subject = data.find("Subject: Crash report data\r\n");
  ASSERT_NE(subject, std::string::npos);
  EXPECT_NE(data.find("Content-Disposition: attachment; filename=\"Hollowmere.txt\"\r\n\r\n"), std::string::npos);
  // With a single attachment the message itself is the part, so its Base64 text runs from the
  // first blank line to the end of the data.
  EXPECT_EQ(hmtest::Base64Decode(data.substr(data.find("\r\n\r\n") + 4)), hmtest::ReadFile(files[0]));
}

TEST(CrashMail, AttachmentsAreCutIntoLinesOf72) {
  const std::string dir = hmtest::MakeTempDir("lines");
  CrashMail mail;
  mail.AddAttachment(hmtest::WriteFile(dir + "/a.bin", std::string(100, 'x')), "");
  // A file that can't be read adds no attachment, while the empty name above falls back to the
  // file's own name.
  mail.AddAttachment(dir + "/none.bin", "none.bin");
  ASSERT_EQ(mail.Attachments().size(), 1u);
  const auto& lines = mail.Attachments()[0].lines;
  ASSERT_EQ(lines.size(), 2u);
  // 100 bytes make 34 groups of three, the last one padded, and so 136 characters: one line of 72
  // and one of 64, each with two more for its line break.
  EXPECT_EQ(lines.front().size(), 72u + 2);
  EXPECT_EQ(lines.back().size(), 64u + 2);
  EXPECT_EQ(mail.Attachments()[0].name, "a.bin");
}

TEST(CrashMail, Base64FollowsTheStandard) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE", "//4="}};
  for (const auto& c : cases)
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.in), std::strlen(c.in)), c.out) << c.in;
}

TEST(CrashMail, ShownNames) {
  const struct {
    const char* path;
    // Only a final .log becomes .txt, and both kinds of slash end the folder part.
    const char* shown;
  } cases[] = {{"C:\\Logs\\Hollowmere.log", "Hollowmere.txt"}, {"/state/minidump.dmp", "minidump.dmp"},
               {"noext", "noext"}, {"a.log.bak", "a.log.bak"}, {"x\\.log", ".txt"}};
  for (const auto& c : cases) EXPECT_EQ(CrashReportShownName(c.path), c.shown) << c.path;
}

TEST(CrashReportDialog, TheModelHoldsTheTemplatesControlsAndCentresTheDialog) {
  std::vector<Dialogs::Control> controls;
  RECT rc = {0, 0, 0, 0};
  // Controls and position are copied here because the window exists only until DialogBoxParamA
  // returns.
  Dialogs::SetResponder([&](HWND hDlg, int) {
    controls = Dialogs::Controls(hDlg);
    GetWindowRect(hDlg, &rc);
    EXPECT_EQ(Dialogs::Caption(hDlg), "Error");
    Dialogs::PressButton(hDlg, 202);
  });
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(199), nullptr, CrashReportDialogProc, 0), 202);
  Dialogs::SetResponder(nullptr);
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[2].text, "Don't send");
  EXPECT_EQ(controls[3].layout.kind, Dialogs::ControlKind::DefaultButton);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  EXPECT_GT(w, 0);
  // Screen and dialog are halved separately, each rounded down: a width of 301 on a screen of 1920
  // gives 960 - 150 = 810, where halving the difference would give 809.
  EXPECT_EQ(rc.left, GetSystemMetrics(SM_CXSCREEN) / 2 - w / 2);
  EXPECT_EQ(rc.top, GetSystemMetrics(SM_CYSCREEN) / 2 - h / 2);
}

}  // namespace
