// The opt-out of usage statistics through the real programs, whatever became of the store: a
// person who said no is never counted. One loopback listener stands in for every web server (the
// programs' proxy, and the collection host the store names) and counts the connections made.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Windows/RegistryStore.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

namespace R = Platform::Registry;

class Listener {
 public:
  Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(m_fd, 64) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_stop) break;
        if (c < 0) continue;
        ++m_count;
        close(c);
      }
    });
  }
  ~Listener() {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  int Port() const { return m_port; }
  int Count() const { return m_count; }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_count{0};
  std::thread m_thread;
};

const char* const kMaker = "Orvinde";

// A store as the programs write it: the collection host on the listener, the opt-out as the maker
// key's last value (a cut store loses it first), the product's gamma after it.
std::string Store(int port, bool optOut) {
  R::Tree t;
  R::Key* software = t.roots[R::kLocalMachine].AddChild("Software");
  R::Key* maker = software->AddChild(kMaker);
  maker->values.push_back(R::Value{"AnalyticsHost", REG_SZ, "127.0.0.1:" + std::to_string(port) + std::string(1, '\0')});
  if (optOut) maker->values.push_back(R::Value{"DisableAnalytics", REG_SZ, std::string("1\0", 2)});
  R::Key* product = maker->AddChild("Hollowmere 3D Screensaver");
  product->values.push_back(R::Value{"GammaControl", REG_SZ, std::string("2: 20\0", 6)});
  return R::Serialize(t);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> r;
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    r.push_back(text.substr(pos, nl + 1 - pos));
    pos = nl + 1;
  }
  return r;
}

size_t CorruptCopies(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += std::strncmp(e->d_name, "registry.corrupt-", 17) == 0;
    closedir(d);
  }
  return n;
}

// A private root of its own per run; when the test runs as root the programs run as another
// user, for whom a file of root's is what it is for a user after a run with sudo.
class OptOutTest : public testing::Test {
 protected:
  static constexpr uid_t kOtherUser = 65534;
  void SetUp() override {
    ASSERT_GT(m_listener.Port(), 0);
    char templ[] = "/tmp/hm-optout-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    m_root = templ;
    m_config = m_root + "/config";
    ASSERT_EQ(mkdir(m_config.c_str(), 0700), 0);
    m_asOther = geteuid() == 0;
    if (m_asOther) {
      ASSERT_EQ(chown(m_root.c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(chown(m_config.c_str(), kOtherUser, kOtherUser), 0);
    }
  }
  void TearDown() override {
    if (std::system(("rm -rf '" + m_root + "'").c_str()) != 0) ADD_FAILURE() << "cannot remove " << m_root;
  }
  std::string StorePath() const { return m_config + "/registry.dat"; }
  void WriteStore(const std::string& text, mode_t mode = 0600, bool theUsers = true) {
    hmtest::WriteFile(StorePath(), text);
    chmod(StorePath().c_str(), mode);
    if (m_asOther && theUsers) {
      ASSERT_EQ(chown(StorePath().c_str(), kOtherUser, kOtherUser), 0);
    }
  }
  // Runs a program as the user and waits for it; its exit code.
  int Run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(m_listener.Port());
    std::vector<std::string> e = {"HOLLOWMERE_ROOT=" + m_root, "DISPLAY=", "HOLLOWMERE_DISPLAY=1280x720",
                                  "https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "http_proxy=" + proxy,
                                  "ALL_PROXY=" + proxy, "all_proxy=" + proxy, "no_proxy=", "NO_PROXY="};
    e.insert(e.end(), env.begin(), env.end());
    std::vector<std::string> line = args;
    std::string path = program;
    if (m_asOther) {
      line = {"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser), "--clear-groups",
              "--", program};
      line.insert(line.end(), args.begin(), args.end());
      path = "/usr/bin/setpriv";
    }
    const std::string cwd = m_root + "/run" + std::to_string(++m_runs);
    mkdir(cwd.c_str(), 0755);
    if (m_asOther && chown(cwd.c_str(), kOtherUser, kOtherUser) != 0) ADD_FAILURE() << std::strerror(errno);
    hmtest::Child c = hmtest::SpawnProgram(path, line, cwd, e);
    return c.Wait(240000);
  }
  int TestingMode() { return Run(HM_RENDERER, {"/TESTINGMODE=1,1,1"}); }
  // The dialog opened (it sends its screen view then) and cancelled.
  int Module() { return Run(HM_SETTINGS, {}, {"HOLLOWMERE_DIALOG_PRESS=2003:2"}); }
  int Reg(const std::vector<std::string>& args) { return Run(HM_REG, args); }
  // Connections counted once the programs are gone (a request still on its way arrives first).
  int Connections() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return m_listener.Count();
  }
  // The maker key's values as the store now holds them (hand-edit reading: any whole store).
  bool StoredValue(const char* name) {
    R::Tree t;
    std::string error;
    bool edited = false;
    if (!R::Parse(hmtest::ReadFile(StorePath()), t, error, nullptr, &edited)) return false;
    R::Key* maker = t.Find(R::kLocalMachine, {"Software", kMaker});
    return maker && maker->FindValue(name);
  }

  Listener m_listener;
  std::string m_root, m_config;
  bool m_asOther = false;
  int m_runs = 0;
};

// The listener hears a person who did not say no: the renderer's start and the dialog's opening
// each connect. (Else the zero counts below would prove nothing.)
TEST_F(OptOutTest, WithoutTheOptOutBothProgramsAreHeard) {
  WriteStore(Store(m_listener.Port(), false));
  EXPECT_EQ(TestingMode(), 0);
  const int renderer = Connections();
  EXPECT_GT(renderer, 0);
  EXPECT_EQ(Module(), 0);
  EXPECT_GT(Connections(), renderer);
  EXPECT_TRUE(StoredValue("ClientGuid"));
}

// A store damaged as editors, cut writes and other versions leave it: every program that meets it
// first (reg, the renderer, the dialog) keeps the statistics off, and so does each after it.
TEST_F(OptOutTest, ADamagedStoreNeverSendsWhicheverProgramReadsItFirst) {
  const std::string whole = Store(m_listener.Port(), true);
  const std::vector<std::string> lines = Lines(whole);
  size_t optOutLine = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(":DisableAnalytics") != std::string::npos) optOutLine = i;
  ASSERT_GT(optOutLine, 0u);
  std::string beforeOptOut, noHeader;
  for (size_t i = 0; i < optOutLine; ++i) beforeOptOut += lines[i];
  for (size_t i = 1; i < lines.size(); ++i) noHeader += lines[i];
  enum First { kReg, kTestingMode, kModule };
  const struct {
    const char* what;
    std::string text;
    First first;  // the program that meets the store first
  } kCases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + whole, kModule},
      {"another version's header", "HOLLOWMERE-REGISTRY 2" + whole.substr(whole.find('\n')), kReg},
      {"no header", noHeader, kTestingMode},
      {"cut before the opt-out", beforeOptOut, kReg},
      {"cut before the opt-out", beforeOptOut, kTestingMode},
      {"cut before the opt-out", beforeOptOut, kModule},
      {"cut inside the opt-out", beforeOptOut + lines[optOutLine].substr(0, 8), kModule},
  };
  const char* const kFirstName[] = {"reg", "the testing mode", "the module"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + ", first read by " + kFirstName[c.first]);
    unlink((m_config + "/registry.lost").c_str());  // each case on its own
    WriteStore(c.text);
    if (c.first == kReg) Reg({"query", "HKLM\\Software\\Orvinde"});
    if (c.first == kModule) {
      EXPECT_EQ(Module(), 0);
    }
    EXPECT_EQ(TestingMode(), 0);
    if (c.first != kModule) {
      EXPECT_EQ(Module(), 0);
    }
    EXPECT_EQ(Connections(), 0);
    EXPECT_TRUE(StoredValue("DisableAnalytics"));
    EXPECT_FALSE(StoredValue("ClientGuid"));
    if (HasFailure()) return;
  }
}

// A store the user cannot read (root's file after a run with sudo, or one locked with chmod 000):
// never moved, never replaced; the programs run from defaults and send nothing, make no client id.
TEST_F(OptOutTest, AStoreTheUserCannotReadIsKeptAndNothingIsSent) {
  const std::string text = Store(m_listener.Port(), true);
  WriteStore(text, m_asOther ? 0600 : 0000, /*theUsers=*/!m_asOther);
  struct stat before;
  ASSERT_EQ(stat(StorePath().c_str(), &before), 0);
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\Orvinde"}), 1) << "reg says it cannot read the store";
  EXPECT_NE(Reg({"add", "HKLM\\Software\\Orvinde", "/v", "X", "/d", "1", "/f"}), 0);
  EXPECT_EQ(TestingMode(), 0);
  EXPECT_EQ(Module(), 0);
  EXPECT_EQ(Connections(), 0);
  struct stat after;
  ASSERT_EQ(stat(StorePath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file is not replaced";
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(hmtest::ReadFile(StorePath()), text);
  EXPECT_EQ(CorruptCopies(m_config), 0u);
}

}  // namespace
