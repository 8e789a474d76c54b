// The processor time the wallpaper takes all day: "/w" at its frame limit over the product scene on
// an X server of its own (a stopped wallpaper's is checked by the renderer's tests). Usage: bench_wallpaper [seconds per measurement, default 10]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts a child process and returns its id at once, or -1 when the fork fails. The caller has to
// stop and reap the child.
pid_t Spawn(const char* path, const std::vector<const char*>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(path)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execv(path, argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it copied from the parent.
    _exit(127);
  }
  return pid;
}

double CpuSeconds(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(st, line);
  // The process name stands in parentheses and may itself hold spaces, so counting starts after
  // the last ')'. Skipping two characters lands on field 3; fields 14 and 15 are the user and
  // system time in clock ticks.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Returns processor time as a percentage of one processor: 0.5 s used over 10 s gives 5.0, and
// several busy threads can exceed 100. The elapsed time is measured because a sleep may overrun.
double Measure(pid_t pid, int seconds) {
  const double before = CpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 100.0 * (CpuSeconds(pid) - before) / wall;
}

// Reads the whole log afresh on each call; a log that does not exist yet counts as not having the
// text.
bool LogHas(const std::string& root, const std::string& text) {
  std::ifstream in(root + "/state/Hollowmere.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str().find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  char root[] = "/tmp/hm-wallpaper-bench-XXXXXX";
  if (!mkdtemp(root)) return 1;
  // The process id picks a display from :90 to :189, which makes clashes between simultaneous runs
  // unlikely.
  const std::string display = ":" + std::to_string(90 + getpid() % 100);
  const pid_t x = Spawn("/usr/bin/Xvfb", {display.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Set before the renderer is spawned, since the child inherits the environment as it is at the
  // fork.
  setenv("DISPLAY", display.c_str(), 1);
  setenv("HOLLOWMERE_ROOT", root, 1);
  const pid_t r = Spawn(HM_RENDERER, {"/w"});
  // Polls for up to 600 x 100 ms, about a minute, to keep startup work out of the figure; after
  // that it measures regardless.
  for (int i = 0; i < 600 && !LogHas(root, "Deleting splash screen"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("wallpaper running at its frame limit, 1280x720: %.1f%% of one processor\n", Measure(r, seconds));
  // The renderer is stopped and reaped before its X server, and the folder is deleted once both
  // have exited.
  kill(r, SIGTERM);
  waitpid(r, nullptr, 0);
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
  std::string cmd = std::string("rm -rf ") + root;
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
