#include "Windows/PlatformWarnings.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "Windows/WinSystem.h"

namespace Platform {

namespace {

std::mutex g_heldMutex;
std::vector<std::string> g_held;

void StderrSink(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::lock_guard<std::mutex> l(g_heldMutex);
  if (g_held.size() < 64) g_held.push_back(line);
}

std::atomic<WarningSink> g_sink{&StderrSink};

}  // namespace

void SetWarningSink(WarningSink sink) {
  std::vector<std::string> held;
  {
    std::lock_guard<std::mutex> l(g_heldMutex);
    if (sink) held.swap(g_held);
  }
  for (const std::string& line : held) sink(line.c_str());
  g_sink.store(sink ? sink : &StderrSink);
}

void Warn(const std::string& line) { g_sink.load()(line.c_str()); }

void WarnUser(const std::string& line) {
  {
    static std::mutex s_mutex;
    static std::set<std::string> s_said;
    std::lock_guard<std::mutex> l(s_mutex);
    if (!s_said.insert(line).second) return;
  }
  const WarningSink sink = g_sink.load();
  if (sink != &StderrSink) std::fprintf(stderr, "%s\n", line.c_str());
  sink(line.c_str());  // the default sink prints it and keeps it for the log
}

}  // namespace Platform

void SetPlatformWarningSink(void (*sink)(const char* line)) { Platform::SetWarningSink(sink); }
