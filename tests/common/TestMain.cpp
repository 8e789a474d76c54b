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

  std::string templ = (std::filesystem::temp_directory_path() / "hm-test-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return 2;
  hmtest::g_root = buf.data();
  setenv("HOLLOWMERE_ROOT", hmtest::g_root.c_str(), 1);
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
