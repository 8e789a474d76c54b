// A store of 200,000 values in one key as a start meets it: the file parsed, the key read into
// the settings tree, and the same count of bad records warned about. Target: each about a second
// or less (the parse and the read are linear in the store), the warning a few hundred characters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Utils/Node.h"
#include "Windows/RegistryStore.h"
#include "Windows/RuntimeRoot.h"
#include "Windows/Windows.h"

namespace R = Platform::Registry;

namespace {

const int kValues = 200000;
// The leading space and the trailing newline belong to the text, so a key line is finished just by
// appending this to its path.
const char kStamps[] = " 0000000000000001 0000000000000002\n";

double Seconds(const std::function<void()>& call) {
  const auto t0 = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Good and bad stores differ in one character per value, `V 1` against `V x`, so both have the
// same byte count and their timings compare like with like. The text is complete before
// WithChecksumLine gets it; a record added afterwards would not be part of what it was given.
std::string Store(bool bad) {
  std::string text = std::string("HOLLOWMERE-REGISTRY 1\nK HKEY_LOCAL_MACHINE") + kStamps + "K HKEY_LOCAL_MACHINE\\Software" +
                     kStamps + "K HKEY_LOCAL_MACHINE\\Software\\Bench" + kStamps;
  for (int i = 0; i < kValues; ++i)
    text += bad ? "V x :Value" + std::to_string(i) + " :2:%2075%00\n"
                : "V 1 :Value" + std::to_string(i) + " :2:%2075%00\n";
  return R::WithChecksumLine(text);
}

}  // namespace

int main() {
  char dir[] = "/tmp/hm-bench-registry-XXXXXX";
  // mkdtemp overwrites the X's in place, so dir must be a writable array; from here on it holds
  // the real path, which the final rm uses.
  if (!mkdtemp(dir)) return 1;
  setenv("HOLLOWMERE_ROOT", dir, 1);
  const std::string config = Platform::ConfigDir();
  mkdir(config.c_str(), 0700);

  const std::string good = Store(false);
  R::Tree tree;
  std::string error;
  const double parse = Seconds([&] { R::Parse(good, tree, error); });
  std::printf("parse of %d values (%zu bytes)       %8.3f s\n", kValues, good.size(), parse);

  FILE* f = std::fopen((config + "/registry.dat").c_str(), "w");
  if (!f) return 1;
  std::fwrite(good.data(), 1, good.size(), f);
  std::fclose(f);
  Node settings;
  const double load = Seconds([&] { settings.LoadKey(HKEY_LOCAL_MACHINE, "Software\\Bench"); });
  std::printf("first read into the settings tree       %8.3f s (%zu entries)\n", load, settings.m_Entries.size());

  std::string warning;
  // Discards warnings, so that printing them cannot add to the time of the next parse.
  R::SetWarningSink([](const char*) {});
  std::vector<std::string> skipped;
  const std::string bad = Store(true);
  const double badParse = Seconds([&] { R::Parse(bad, tree, error, &skipped); });
  std::printf("parse of %d bad records                %8.3f s (%zu skipped)\n", kValues, badParse, skipped.size());
  // Static because the sink lambda captures nothing: it can reach a static local, but not an
  // ordinary one.
  static size_t s_longest = 0;
  R::SetWarningSink([](const char* line) { s_longest = std::max(s_longest, std::strlen(line)); });
  // Mode "w" truncates the good store, so the open timed below meets only the bad records.
  f = std::fopen((config + "/registry.dat").c_str(), "w");
  if (!f) return 1;
  std::fwrite(bad.data(), 1, bad.size(), f);
  std::fclose(f);
  const double badLoad = Seconds([&] {
    HKEY k = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Bench", 0, KEY_READ, &k);
    // k starts as null, so a failed open leaves nothing to close.
    if (k) RegCloseKey(k);
  });
  std::printf("start with them, warned                 %8.3f s (longest warning %zu characters)\n", badLoad, s_longest);
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  return 0;
}
