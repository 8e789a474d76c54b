// Every test process gets its own HOLLOWMERE_ROOT; children re-run this executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TestSupport.h"

namespace hmtest {
extern std::string g_root;
int RunRegisteredChild(const std::string& name, const std::vector<std::string>& args);
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--hm-child=", 11) == 0) {
    const char* root = std::getenv("HOLLOWMERE_ROOT");
    hmtest::g_root = root ? root : "";
    std::vector<std::string> args(argv + 2, argv + argc);
    return hmtest::RunRegisteredChild(argv[1] + 11, args);
  }

  // A test that crashes an application is relaunched as the renderer would be: this program then
  // only tells the test the arguments it got (HM_RELAUNCH_SIGNAL), and runs no tests.
  // The switch may be followed by the crash's files.
  bool relaunched = false;
  for (int i = 1; i < argc; ++i) relaunched = relaunched || std::strcmp(argv[i], "/SHOWEXCEPTION") == 0;
  if (relaunched) {
    // HM_RELAUNCH_CHILD names a registered child that then runs as the relaunched renderer.
    if (const char* child = std::getenv("HM_RELAUNCH_CHILD")) {
      const char* root = std::getenv("HOLLOWMERE_ROOT");
      hmtest::g_root = root ? root : "";
      return hmtest::RunRegisteredChild(child, std::vector<std::string>(argv + 1, argv + argc));
    }
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
    if (const char* signal = std::getenv("HM_RELAUNCH_SIGNAL")) hmtest::Signal::Notify(signal, line);
    return 0;
  }

  std::string templ = (std::filesystem::temp_directory_path() / "hm-test-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return 2;
  hmtest::g_root = buf.data();
  setenv("HOLLOWMERE_ROOT", hmtest::g_root.c_str(), 1);
  // Nothing a test does may reach the network beyond 127.0.0.1: every other host goes to a proxy
  // on a closed local port (libcurl takes these as the system's preconfigured proxy).
  for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    setenv(proxy, "http://127.0.0.1:9", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  // Nothing a test does may reach a real display or sound device.
  unsetenv("DISPLAY");
  setenv("ALSOFT_DRIVERS", "null", 0);

  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!std::getenv("HM_KEEP_TEST_ROOT")) {
    std::error_code ec;
    std::filesystem::remove_all(hmtest::g_root, ec);
  }
  return rc;
}
