// The log: stamping, the line budget and its ring, the file, threads, lifetime, file location.
#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>
#include <thread>
#include <vector>

#include "Utils/CExternLog.h"
#include "Utils/CLogFile.h"
#include "Utils/LogEcho.h"
#include "Utils/SystemHelpers.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// Exercises CLogFile in memory, on disk, between threads and between processes, then the choice of
// the log's path from registry values. Printf stamps the lines it starts and Write adds text as it
// is; both go to a memory copy, read with GetText, and to a file while one is open. Tests that
// compare whole logs first replace the changing time stamps with a fixed mark. Tests of exit and
// of file sharing run an HM_CHILD body in a second process, and the sharing test orders the writes
// of both sides with signals.
const char kStampRe[] = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:0[0-9]{3} - ";

// The text with every stamp replaced by "@", so cases compare exactly.
std::string Unstamped(const std::string& text) { return std::regex_replace(text, std::regex(kStampRe), "@"); }

// Splits at LF and drops it. Text after the last LF counts as a line, but a final LF adds no empty
// one: "a\n\nb" and "a\n\nb\n" both give "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t cut = 0;
  for (size_t lf; (lf = text.find('\n', cut)) != std::string::npos; cut = lf + 1)
    lines.push_back(text.substr(cut, lf - cut));
  if (cut < text.size()) lines.push_back(text.substr(cut));
  return lines;
}

// A stamp is due when the first character of a line arrives, not when the line before it ends.
// "open " followed by "closed\n" therefore gets one stamp, and after "a\n\n" the third stamp waits
// for "b". A line feed at a line start counts as such a character, so empty lines are stamped too;
// an empty message changes nothing.
TEST(Log, StampsEveryLineAMessageStarts) {
  struct Case {
    std::vector<const char*> messages;
    const char* expected;
  } cases[] = {
      {{"one\ntwo\n", "three\n"}, "@one\n@two\n@three\n"},
      {{"open ", "closed\n", "next\n"}, "@open closed\n@next\n"},
      {{"", "continues\n"}, "@continues\n"},
      {{"\nsecond\n"}, "@\n@second\n"},
      {{"a\n\n", "b"}, "@a\n@\n@b"},
  };
  for (const Case& c : cases) {
    CLogFile log;
    for (const char* m : c.messages) log.Printf("%s", m);
    EXPECT_EQ(Unstamped(log.GetText()), c.expected) << c.messages[0];
  }
}

TEST(Log, LinesOfOneMessageShareOneTime) {
  CLogFile log;
  log.Printf("first\nsecond\nthird\n");
  std::vector<std::string> lines = Lines(log.GetText());
  ASSERT_EQ(lines.size(), 3u);
  // 16 characters are the whole stamp: 8 for the time, a colon, 4 digits and " - ".
  EXPECT_EQ(lines[0].substr(0, 16), lines[1].substr(0, 16));
  EXPECT_EQ(lines[0].substr(0, 16), lines[2].substr(0, 16));
}

// Printf remembers whether its own last text ended a line, and Write does not touch that. The LF
// in "RAW\n" does not end the line opened by "start ", so "end" gets no stamp. After "end\n" the
// next Printf is stamped even though "raw2 " already stands on that line.
TEST(Log, WriteIsRawAndLeavesTheLineState) {
  CLogFile log;
  log.Printf("start ");
  log.Write("RAW\n");
  log.Printf("end\n");
  log.Write("raw2 ");
  log.Printf("x\n");
  EXPECT_EQ(Unstamped(log.GetText()), "@start RAW\nend\nraw2 @x\n");
}

TEST(Log, LongMessagesAreCutToTheLimit) {
  CLogFile log;
  std::string big(20000, 'x');
  log.Printf("%s", big.c_str());
  // The limit applies to the message alone: the stamp comes on top of it, and the cut text gets no
  // line end.
  EXPECT_EQ(Unstamped(log.GetText()), "@" + std::string(CLog::kMaxMessage, 'x'));
}

TEST(Log, BudgetHoldsBackTheLastTenAndReleasesThem) {
  CLogFile log;
  log.SetMaxLines(2);
  log.Write("w1\n");
  log.Write("w2\n");
  for (int i = 0; i < 12; ++i) log.Write("held" + std::to_string(i) + "\n");
  const std::string warning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";
  EXPECT_EQ(warning.size(), 65u);
  EXPECT_EQ(log.GetText(), "w1\nw2\n" + warning);
  // Lifting the limit is enough to release the held lines; no further write is needed.
  log.SetMaxLines(-1);
  std::string expected = "w1\nw2\n" + warning;
  // Twelve lines went over the budget and ten are kept, so held0 and held1 were pushed out and the
  // release starts with held2.
  for (int i = 2; i < 12; ++i) expected += "held" + std::to_string(i) + "\n";
  EXPECT_EQ(log.GetText(), expected);
  log.Write("after\n");
  EXPECT_EQ(log.GetText(), expected + "after\n");
}

TEST(Log, MemoryCopyIsBounded) {
  CLogFile log;
  log.SetMaxTextSize(4096);
  for (int i = 0; i < 5000; ++i) log.Printf("line %d of a long run\n", i);
  std::string text = log.GetText();
  // The extra 64 bytes leave room for the marker line, which is 28 bytes with its line end.
  EXPECT_LE(text.size(), 4096u + 64u);
  EXPECT_NE(text.find("line 4999 of a long run\n"), std::string::npos);
  EXPECT_EQ(text.find("line 0 of"), std::string::npos);
  // What is kept starts at a line start: the marker, then whole stamped lines.
  std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[0], "(earlier log lines dropped)");
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(std::string("^") + kStampRe + "line ")));
}

// The file receives only what is logged between Open and Close, which makes four lines. Text from
// before Open is not copied into it later, while the memory copy holds both the earlier and the
// later text.
TEST(Log, FileHasStampedLinesAndStopsAtClose) {
  std::string dir = hmtest::MakeTempDir("log");
  CLogFile log;
  log.Printf("before open\n");
  EXPECT_EQ(log.GetFileName(), "");
  ASSERT_TRUE(log.Open(dir + "/app.log"));
  EXPECT_EQ(log.GetFileName(), dir + "/app.log");
  log.Printf("first %d\n", 1);
  log.Printf("two\nlines\n");
  log.Write("raw text\n");
  ASSERT_TRUE(log.Close());
  log.Printf("after close\n");

  std::string file = hmtest::ReadFile(dir + "/app.log");
  std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 4u) << file;
  std::regex stamped(R"(^(\d\d):(\d\d):(\d\d):(\d{4}) - (.*)$)");
  const char* messages[] = {"first 1", "two", "lines"};
  for (int i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamped)) << lines[i];
    EXPECT_LT(std::stoi(m[1]), 24);
    EXPECT_LT(std::stoi(m[2]), 60);
    EXPECT_LT(std::stoi(m[3]), 60);
    // The last field has four digits but stays below 1000, so it starts with 0, as kStampRe
    // demands.
    EXPECT_LT(std::stoi(m[4]), 1000);
    EXPECT_EQ(m[5], messages[i]);
  }
  EXPECT_EQ(lines[3], "raw text");
  std::string text = log.GetText();
  EXPECT_NE(text.find("before open"), std::string::npos);
  EXPECT_NE(text.find("after close"), std::string::npos);
}

// A script logging long strings every frame: the file stops at its bound with one line saying
// so, the memory copy goes on, and the next Open starts a new bound.
TEST(Log, FileIsBoundedAndSaysOnceThatLinesAreDropped) {
  const std::string dir = hmtest::MakeTempDir("logbound");
  CLogFile log;
  log.SetMaxFileSize(4000);
  ASSERT_TRUE(log.Open(dir + "/app.log"));
  const std::string chunk(300, 'x');
  // A line takes 16 bytes of stamp, 2 or 3 for the number and blank, 300 for the chunk and 1 for
  // the line end. Twelve lines make 3830 bytes and fit into 4000; a thirteenth would not.
  for (int i = 0; i < 100; ++i) log.Printf("%d %s\n", i, chunk.c_str());
  const std::string file = hmtest::ReadFile(dir + "/app.log");
  const std::string notice = "WARNING! Maximum log file size was reached. Further lines are dropped.\n";
  // The notice may go beyond the bound, so its length is allowed on top.
  EXPECT_LE(file.size(), 4000u + notice.size());
  EXPECT_GT(file.size(), 3000u) << "lines that fit are written";
  ASSERT_GE(file.size(), notice.size());
  EXPECT_EQ(file.substr(file.size() - notice.size()), notice);
  // The first match from the start is the notice at the very end, so no second one stands before
  // it.
  EXPECT_EQ(file.find("WARNING!"), file.size() - notice.size()) << "said once";
  EXPECT_NE(log.GetText().find("99 xxx"), std::string::npos) << "the memory copy goes on";

  ASSERT_TRUE(log.Open(dir + "/again.log"));
  log.Printf("fresh\n");
  EXPECT_NE(hmtest::ReadFile(dir + "/again.log").find("fresh"), std::string::npos);
}

// A full disk: the lost lines are said once on stderr, with the reason.
TEST(Log, AFileThatCannotBeWrittenIsSaidOnceOnStderr) {
  CLogFile log;
  // On Linux this device opens normally and fails each write with "No space left on device", so
  // the error appears only once something is logged.
  ASSERT_TRUE(log.Open("/dev/full"));
  // The capture ends while the log is still open, so the failure has to surface during the Printf
  // calls. Output left in a buffer until Close would report it too late.
  testing::internal::CaptureStderr();
  log.Printf("one\n");
  log.Printf("two\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Can't write the log file \"/dev/full\" (No space left on device)"), std::string::npos) << err;
  EXPECT_EQ(err.find("Can't write", err.find("Can't write") + 1), std::string::npos) << "once: " << err;
}

TEST(Log, OpenFailureKeepsTheLogInMemory) {
  CLogFile log;
  EXPECT_FALSE(log.Open(hmtest::Root() + "/no/such/folder/x.log"));
  EXPECT_EQ(log.GetFileName(), "");
  EXPECT_TRUE(log.Printf("still here\n"));
  EXPECT_NE(log.GetText().find("still here"), std::string::npos);
}

TEST(Log, ThreadsNeverInterleaveWithinAMessage) {
  CLogFile log;
  const int kThreads = 4, kMessages = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kMessages; ++i) log.Printf("thread %d message %d part\nsecond %d\n", t, i, t);
    });
  // Every writer must have finished before the text is read, or the line count below would fall
  // short.
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = Lines(Unstamped(log.GetText()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kThreads * kMessages));
  std::regex first("^@thread (\\d) message \\d+ part$");
  // Each message is two lines, so an unbroken log has a first part at every even index and its
  // second part right after it. The captured thread digit ties the two together. The count of 2400
  // checked above keeps i + 1 in range.
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, first)) << lines[i];
    EXPECT_EQ(lines[i + 1], "@second " + m[1].str());
  }
}

// Before main: the log exists for every static initialiser that includes its header.
const bool s_loggedEarly = g_Log.Printf("logged during static initialisation\n");

TEST(Log, GlobalLogsExistAndStandTogether) {
  EXPECT_TRUE(s_loggedEarly);
  // The line must also have survived: a g_Log constructed only after s_loggedEarly was initialised
  // would have lost it.
  EXPECT_NE(g_Log.GetText().find("logged during static initialisation"), std::string::npos);
  EXPECT_EQ(g_ExternLog.m_pLog, &g_Log);
  EXPECT_TRUE(g_Log.Printf("global log works\n"));
  EXPECT_NE(g_Log.GetText().find("global log works"), std::string::npos);
}

// Static objects destroyed after main still log into the file.
struct LogsAtExit {
  ~LogsAtExit() { g_Log.Printf("static destructor still logs\n"); }
};

HM_CHILD(log_at_exit) {
  // Being local, the object is built only in a process that runs this body, and it is destroyed
  // when that process exits, after the body has returned.
  static LogsAtExit s_atExit;
  if (!g_Log.Open(args.at(0))) return 3;
  g_Log.Printf("child running\n");
  return 0;
}

TEST(Log, OutlivesStaticObjectsThatLogAtExit) {
  std::string path = hmtest::MakeTempDir("atexit") + "/child.log";
  // The line looked for is written while the child exits, so the file can be read only once the
  // child is gone.
  ASSERT_EQ(hmtest::RunChild("log_at_exit", {path}), 0);
  std::string file = hmtest::ReadFile(path);
  EXPECT_NE(file.find("child running"), std::string::npos);
  EXPECT_NE(file.find("static destructor still logs"), std::string::npos) << file;
}

// The wallpaper and the screensaver share one log file: a start while the other runs appends
// after a line saying so, and the running one's later lines follow; with nobody holding the file,
// a start begins it anew.
HM_CHILD(log_hold_open) {
  CLogFile log;
  // The codes 10 and 11 tell a failed open from a missing go-ahead; the parent expects 0.
  if (!log.Open(args.at(0))) return 10;
  log.Printf("wallpaper line 1\n");
  hmtest::Signal go;
  // Hands the parent the name of this side's signal. As it is sent after the first line was
  // logged, it also tells the parent that the file is open and in use.
  hmtest::Signal::Notify(args.at(1), go.Name());
  if (go.WaitLine(30000) != "go") return 11;
  log.Printf("wallpaper line 2\n");
  log.Close();
  return 0;
}

TEST(Log, AStartWhileAnotherInstanceWritesTheFileAppendsAndLosesNoLine) {
  const std::string path = hmtest::MakeTempDir("logshared") + "/Hollowmere.log";
  hmtest::Signal ready;
  hmtest::Child wallpaper = hmtest::SpawnChild("log_hold_open", {path, ready.Name()});
  const std::string goName = ready.WaitLine(30000);
  ASSERT_FALSE(goName.empty()) << "the child did not open the log";
  {
    // The scope matters: leaving it destroys this log and gives up the file. If it were still
    // held, the open of next would append instead of beginning anew.
    CLogFile screensaver;
    ASSERT_TRUE(screensaver.Open(path));
    screensaver.Printf("screensaver line\n");
    hmtest::Signal::Notify(goName, "go");
    // Waiting for the child to end puts its second line and its Close before the last line of this
    // side. The expected order below depends on that, and that last line shows that writing goes
    // on after the other holder has left.
    EXPECT_EQ(wallpaper.Wait(30000), 0);
    screensaver.Printf("screensaver ends\n");
  }
  const std::vector<std::string> lines = Lines(Unstamped(hmtest::ReadFile(path)));
  // The joining line carries this process's id, since this side came second, and it has no stamp.
  const std::vector<std::string> expected = {
      "@wallpaper line 1",
      "---- Process " + std::to_string(getpid()) + " appends while another instance still writes this log ----",
      "@screensaver line", "@wallpaper line 2", "@screensaver ends"};
  EXPECT_EQ(lines, expected);

  // Nobody holds it now: the next start begins it anew, and its bound counts the whole file.
  CLogFile next;
  next.SetMaxFileSize(100);
  ASSERT_TRUE(next.Open(path));
  next.Printf("new run\n");
  EXPECT_EQ(Lines(Unstamped(hmtest::ReadFile(path))), std::vector<std::string>{"@new run"});
  for (int i = 0; i < 20; ++i) next.Printf("filler %d\n", i);
  // "new run" takes 24 bytes with its stamp and each of the first fillers 25, so three of those
  // fit: 24 + 75 = 99. The 80 leaves room for the notice about dropped lines, which is 71 bytes
  // long.
  EXPECT_LE(hmtest::ReadFile(path).size(), 100u + 80u);
}

// A wallpaper restarting itself, and a start that ended the instance before it (which closed the
// file, or was killed, before this start opened it): the new run keeps the old one's lines, after
// a line saying why. Asked for once only: the open after it begins the file anew.
TEST(Log, ARunThatFollowsAnotherContinuesTheLog) {
  const struct {
    LogContinuation why;
    const char* line;
  } kCases[] = {{LogContinuation::RunThatStartedIt, "continues the log of the run that started it"},
                {LogContinuation::InstanceItEnded, "continues the log of the instance it ended"}};
  for (const auto& c : kCases) {
    const std::string path = hmtest::MakeTempDir("logcontinued") + "/Hollowmere.log";
    {
      CLogFile old;
      ASSERT_TRUE(old.Open(path));
      old.Printf("Settings reloaded: GraphicsQuality 0 -> 4\n");
      old.Printf("old run's last line\n");
    }
    // Has to come before Open. It names no log object, so the request applies to the next open in
    // this process. The old log is already closed by the scope above, so this is a continuation
    // and not a shared file.
    ContinueLogAtNextOpen(c.why);
    CLogFile next;
    ASSERT_TRUE(next.Open(path));
    next.Printf("started again\n");
    const std::vector<std::string> expected = {
        "@Settings reloaded: GraphicsQuality 0 -> 4", "@old run's last line",
        "---- Process " + std::to_string(getpid()) + " " + c.line + " ----", "@started again"};
    EXPECT_EQ(Lines(Unstamped(hmtest::ReadFile(path))), expected) << c.line;
    // With no holder left, the empty file below shows that the earlier request was used up by the
    // first Open.
    next.Close();
    CLogFile after;
    ASSERT_TRUE(after.Open(path));
    EXPECT_EQ(hmtest::ReadFile(path), "") << c.line;
  }
}

class LogLocation : public testing::Test {
 protected:
  // Registry values outlive the test that wrote them, and a leftover one would change the path the
  // next test gets. Results of the deletes are ignored because a test may have set only one of the
  // two, or none.
  void TearDown() override {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, "DisableLogging");
      RegDeleteValueA(key, "LogsRootDir");
      RegCloseKey(key);
    }
  }
};

TEST_F(LogLocation, DisableLoggingOneKeepsTheLogInMemory) {
  struct Case {
    // Only the exact text "1" turns logging off; a trailing blank already makes it something else.
    // A null pointer stands for a value that is not there at all.
    const char* value;
    bool disabled;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"1 ", false}, {nullptr, false}};
  for (const Case& c : cases) {
    HKEY key;
    // Opens the key or creates it if missing, so the delete below has a key to work on. That
    // delete removes the previous case's value; otherwise the null case would still see "1 ".
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orvinde", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegDeleteValueA(key, "DisableLogging");
    RegCloseKey(key);
    if (c.value) {
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableLogging", c.value, true), S_OK);
    }
    // An empty path is how the function says that there should be no log file.
    EXPECT_EQ(GetApplicationLogPath("App").empty(), c.disabled) << (c.value ? c.value : "(none)");
  }
}

TEST_F(LogLocation, RootFolderWithOrWithoutBackslashGivesOnePath) {
  std::string dir = hmtest::MakeTempDir("logs");
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "LogsRootDir", dir, true), S_OK);
  std::string a = GetApplicationLogPath("Hollowmere 3D Screensaver");
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "LogsRootDir", dir + "\\", true), S_OK);
  std::string b = GetApplicationLogPath("Hollowmere 3D Screensaver");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, dir + "\\Hollowmere 3D Screensaver.log");
  CLogFile log;
  ASSERT_TRUE(log.Open(a));
  // The path is built with a backslash before the file name, and Open turns it into a slash, so
  // the reported name differs from the one passed in.
  EXPECT_EQ(log.GetFileName(), dir + "/Hollowmere 3D Screensaver.log");
  log.Printf("in the root folder\n");
  EXPECT_NE(hmtest::ReadFile(dir + "/Hollowmere 3D Screensaver.log").find("in the root folder"), std::string::npos);
}

// Depends on LogsRootDir being absent, which TearDown of the tests before it provides.
TEST_F(LogLocation, WithoutRootFolderTheLogGoesToThePerUserFolder) {
  char folder[MAX_PATH] = {0};
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder), S_OK);
  std::string path = GetApplicationLogPath("App");
  // Comparing just the first strlen(folder) characters makes this a prefix test.
  EXPECT_EQ(path.compare(0, std::strlen(folder), folder), 0) << path;
  EXPECT_EQ(path.compare(0, hmtest::Root().size(), hmtest::Root()), 0) << "must stay under the test root: " << path;
  CLogFile log;
  EXPECT_TRUE(log.Open(path));
}

}  // namespace
