// The registry store as users and their editors treat it: blank lines and stray lines, a store cut
// short, a FIFO in its place, a save in place while another program reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Windows/RegistryNotices.h"
#include "Windows/RegistryStore.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

namespace R = Platform::Registry;

std::string StorePath() { return Platform::ConfigDir() + "/registry.dat"; }

std::vector<std::string> CorruptCopies() {
  std::vector<std::string> r;
  DIR* d = opendir(Platform::ConfigDir().c_str());
  if (!d) return r;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "registry.corrupt-", 17) == 0) r.push_back(e->d_name);
  }
  closedir(d);
  return r;
}

// A store as the programs write it: the opt-out of usage statistics and a few settings.
R::Tree SampleTree() {
  R::Tree t;
  R::Key* maker = t.roots[R::kLocalMachine].AddChild("Software")->AddChild("Orvinde");
  maker->values.push_back(R::Value{"DisableAnalytics", REG_SZ, std::string("1\0", 2)});
  R::Key* product = maker->AddChild("Hollowmere 3D Screensaver");
  product->values.push_back(R::Value{"Language", REG_SZ, std::string("3: de\0", 6)});
  product->values.push_back(R::Value{"GammaControl", REG_SZ, std::string("2: 80\0", 6)});
  t.roots[R::kCurrentUser].AddChild("Software")->values.push_back(R::Value{"Last", REG_DWORD, "\x07\0\0\0"});
  return t;
}

// Every value of the sample, as it was written.
void ExpectSampleValues(R::Tree& t, const std::string& what) {
  R::Key* maker = t.Find(R::kLocalMachine, {"Software", "Orvinde"});
  ASSERT_NE(maker, nullptr) << what;
  ASSERT_NE(maker->FindValue("DisableAnalytics"), nullptr) << what;
  EXPECT_EQ(maker->FindValue("DisableAnalytics")->data, std::string("1\0", 2)) << what;
  R::Key* product = t.Find(R::kLocalMachine, {"Software", "Orvinde", "Hollowmere 3D Screensaver"});
  ASSERT_NE(product, nullptr) << what;
  ASSERT_NE(product->FindValue("Language"), nullptr) << what;
  EXPECT_EQ(product->FindValue("Language")->data, std::string("3: de\0", 6)) << what;
  ASSERT_NE(product->FindValue("GammaControl"), nullptr) << what;
  R::Key* user = t.Find(R::kCurrentUser, {"Software"});
  ASSERT_NE(user, nullptr) << what;
  ASSERT_NE(user->FindValue("Last"), nullptr) << what;
}

bool ReadStoredText(HKEY root, const char* key, const char* name, std::string& out) {
  char data[64] = {};
  DWORD size = sizeof(data) - 1;
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  const LONG r = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(k);
  out.assign(data);
  return r == ERROR_SUCCESS;
}

std::vector<std::string> g_warnings;
void CollectWarning(const char* line) { g_warnings.push_back(line); }

class RegistryEditsTest : public testing::Test {
 protected:
  void SetUp() override {
    g_warnings.clear();
    R::SetWarningSink(&CollectWarning);
    Platform::TakeRegistrySetAsideNotices();  // an earlier case's
  }
  void TearDown() override { R::SetWarningSink(nullptr); }
};

}  // namespace

// What editors leave behind costs nothing: the file reads as the store it was, every value kept.
TEST(RegistryFormatEdits, BlankLinesTrailingBlanksAndLinesAfterTheChecksumKeepEveryValue) {
  const std::string whole = R::Serialize(SampleTree());
  const size_t crc = whole.rfind("CRC ");
  std::string spaced;  // every line ended in blanks and a CR
  for (size_t pos = 0; pos < whole.size();) {
    const size_t nl = whole.find('\n', pos);
    spaced += whole.substr(pos, nl - pos) + " \t\r\n";
    pos = nl + 1;
  }
  const struct {
    const char* what;
    std::string text;
    bool edited;  // differs from what its checksum line covers
    const char* extra;  // a value that the edit added to HKEY_USERS
  } kCases[] = {
      {"a blank line at the end", whole + "\n", false, nullptr},
      {"blank lines and blanks at the end", whole + "\n  \n\t\n", false, nullptr},
      {"no line feed after the checksum", whole.substr(0, whole.size() - 1), false, nullptr},
      {"a blank line in the middle", whole.substr(0, crc) + "\n" + whole.substr(crc), true, nullptr},
      {"trailing blanks and CR LF on every line", spaced, true, nullptr},
      {"a record after the checksum line", whole + "V 1 :Added :x%00\n", true, "Added"},
      {"a record and blank lines after the checksum line", whole + "\nV 1 :Added :x%00\n\n", true, "Added"},
  };
  for (const auto& c : kCases) {
    R::Tree t;
    std::string error;
    std::vector<std::string> skipped;
    bool edited = !c.edited;
    ASSERT_TRUE(R::Parse(c.text, t, error, &skipped, &edited)) << c.what << ": " << error;
    EXPECT_EQ(edited, c.edited) << c.what;
    EXPECT_TRUE(skipped.empty()) << c.what << ": " << skipped.front();
    ExpectSampleValues(t, c.what);
    if (c.extra) EXPECT_NE(t.Find(R::kUsers, {})->FindValue(c.extra), nullptr) << c.what;
  }
  // What Parse still refuses, Salvage reads line by line: a store cut off before its checksum line,
  // in the middle of a record too (that record is left out: its data may be cut).
  const size_t cut = whole.find(":GammaControl");
  for (const std::string& text : {whole.substr(0, crc), whole.substr(0, crc - 3), whole.substr(0, cut + 3)}) {
    R::Tree t;
    std::string error;
    bool edited = false;
    EXPECT_FALSE(R::Parse(text, t, error, nullptr, &edited)) << text;
    std::vector<std::string> skipped;
    ASSERT_TRUE(R::Salvage(text, t, &skipped)) << text;
    R::Key* maker = t.Find(R::kLocalMachine, {"Software", "Orvinde"});
    ASSERT_NE(maker, nullptr);
    EXPECT_NE(maker->FindValue("DisableAnalytics"), nullptr);
    R::Key* product = maker->Child("Hollowmere 3D Screensaver");
    ASSERT_NE(product, nullptr);
    EXPECT_NE(product->FindValue("Language"), nullptr);
    EXPECT_EQ(product->FindValue("GammaControl") != nullptr, text.size() > cut + 3) << text;
  }
  R::Tree t;
  EXPECT_FALSE(R::Salvage("K HKEY_LOCAL_MACHINE 0000000000000001 0000000000000002\n", t)) << "no store of ours";
}

// A store that must be set aside (here cut off before its checksum line) keeps what can be read
// from it: the opt-out of usage statistics is never lost, the next program reads the same values,
// and the settings dialog hears of it once.
TEST_F(RegistryEditsTest, AStoreSetAsideKeepsEveryValueThatCouldBeRead) {
  const std::string whole = R::Serialize(SampleTree());
  const std::string cut = whole.substr(0, whole.rfind("CRC "));
  hmtest::WriteFile(StorePath(), cut);
  const size_t copiesBefore = CorruptCopies().size();

  std::string value;
  ASSERT_TRUE(ReadStoredText(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(ReadStoredText(HKEY_LOCAL_MACHINE, "Software\\Orvinde\\Hollowmere 3D Screensaver", "Language", value));
  EXPECT_EQ(value, "3: de");
  EXPECT_EQ(CorruptCopies().size(), copiesBefore + 1) << "the user's file is kept beside the store";
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_NE(g_warnings[0].find("read the 4 values that could be read from it"), std::string::npos) << g_warnings[0];

  // The store written back holds them whole: another program reads them without a word.
  R::Tree back;
  std::string error;
  ASSERT_TRUE(R::Parse(hmtest::ReadFile(StorePath()), back, error)) << error;
  ExpectSampleValues(back, "the store written back");

  const std::string notice = Platform::TakeRegistrySetAsideNotices();
  EXPECT_NE(notice.find("is unreadable (no checksum line)"), std::string::npos) << notice;
  EXPECT_EQ(Platform::TakeRegistrySetAsideNotices(), "") << "told once";
}

// Neither a FIFO nor another file that is no regular file blocks a program reading the store: it
// is refused with a message and set aside, as an unreadable store is.
HM_CHILD(reg_read_fifo_store) {
  (void)args;
  std::vector<std::string> warnings;
  static std::vector<std::string>* sink = &warnings;
  R::SetWarningSink([](const char* line) { sink->push_back(line); });
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k) != ERROR_FILE_NOT_FOUND) return 10;
  if (warnings.size() != 1 || warnings[0].find("not a regular file") == std::string::npos) return 11;
  DWORD v = 3;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\HmAfterFifo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS ||
      RegSetValueExA(k, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS)
    return 12;
  RegCloseKey(k);
  return 0;
}

TEST_F(RegistryEditsTest, AFifoInTheStoresPlaceIsRefusedNotWaitedFor) {
  unlink(StorePath().c_str());
  ASSERT_EQ(mkfifo(StorePath().c_str(), 0600), 0) << std::strerror(errno);
  hmtest::Child child = hmtest::SpawnChild("reg_read_fifo_store");
  EXPECT_EQ(child.Wait(60000), 0) << "a reader blocked in open() is killed after a minute";
  struct stat st;
  ASSERT_EQ(stat(StorePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the store written after the FIFO was set aside";
  EXPECT_NE(Platform::TakeRegistrySetAsideNotices().find("not a regular file"), std::string::npos);
}

// An editor saving the store in place truncates it and writes it again: a program reading it in
// between reads it again until two reads agree, and sets nothing aside.
HM_CHILD(reg_read_while_rewritten) {
  const int reads = std::stoi(args.at(0));
  for (int i = 0; i < reads; ++i) {
    std::string value;
    if (!ReadStoredText(HKEY_LOCAL_MACHINE, "Software\\Orvinde", "DisableAnalytics", value) || value != "1")
      return 10;
    // Another look at the file only once it changed: each save gives it a new time.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return 0;
}

TEST_F(RegistryEditsTest, AStoreRewrittenInPlaceWhileAnotherProcessReadsItLosesNothing) {
  R::Tree t = SampleTree();
  R::Key* product = t.Find(R::kLocalMachine, {"Software", "Orvinde", "Hollowmere 3D Screensaver"});
  for (int i = 0; i < 1200; ++i)
    product->values.push_back(R::Value{"Filler" + std::to_string(i), REG_SZ, "2: " + std::to_string(i)});
  const std::string text = R::Serialize(t);
  hmtest::WriteFile(StorePath(), text);
  const size_t copiesBefore = CorruptCopies().size();

  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::thread editor([&] {
    while (!stop) {
      const int fd = open(StorePath().c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) {  // set aside under it
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      size_t off = 0;
      while (off < text.size()) {
        const ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(fd);
      ++saves;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int code = hmtest::SpawnChild("reg_read_while_rewritten", {"1500"}).Wait(120000);
  stop = true;
  editor.join();
  EXPECT_EQ(code, 0) << "a read lost the opt-out";
  EXPECT_GT(saves.load(), 50);
  EXPECT_EQ(CorruptCopies().size(), copiesBefore) << "nothing set aside";
  EXPECT_EQ(hmtest::ReadFile(StorePath()), text) << "the editor's file stays the store";
  EXPECT_EQ(Platform::TakeRegistrySetAsideNotices(), "");
}
