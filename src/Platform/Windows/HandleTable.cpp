#include "Windows/HandleTable.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
#include <unordered_map>
#include <unistd.h>

#include "Windows/WinKernel.h"

namespace Platform {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Values are never reused within a process, so a stale handle cannot reach a new object.
  uintptr_t next = 0x1000;
};

Table& TheTable() {
  static Table* table = new Table;  // outlives static destructors that still close handles
  return *table;
}

}  // namespace

DWORD Waitable::Acquire(DWORD ms) {
  uint64_t deadline = ms == INFINITE ? 0 : MonotonicMs() + ms;
  for (;;) {
    DWORD r = TryAcquire();
    if (r != WAIT_TIMEOUT) return r;
    if (ms != INFINITE && MonotonicMs() >= deadline) return WAIT_TIMEOUT;
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
  }
}

HANDLE AllocHandle(std::shared_ptr<KernelObject> obj) {
  if (!obj) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t v = t.next;
  t.next += 4;
  t.objects.emplace(v, std::move(obj));
  return reinterpret_cast<HANDLE>(v);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE h) {
  if (h == CurrentThreadPseudoHandle()) return CurrentThreadObject();
  if (h == CurrentProcessPseudoHandle()) return CurrentProcessObject();
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second;
}

bool FreeHandle(HANDLE h) {
  std::shared_ptr<KernelObject> dying;  // destroyed outside the table lock
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.objects.end()) return false;
  dying = std::move(it->second);
  t.objects.erase(it);
  return true;
}

size_t HandleCount() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  return t.objects.size();
}

uint64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

DWORD KernelThreadId() {
  static thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

uint64_t ProcessStartTime(int pid) {
  if (pid <= 0) return 0;
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name may hold spaces and parentheses: fields resume after the last ')'.
  const char* close = std::strrchr(buf, ')');
  if (!close || close[1] != ' ') return 0;
  // A zombie has exited: it is no longer a holder of anything.
  if (close[2] == 'Z' || close[2] == 'X') return 0;
  const char* p = close + 1;
  // Field 3 (state) follows; starttime is field 22.
  for (int field = 3; field < 22 && *p; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  unsigned long long v = 0;
  if (std::sscanf(p, "%llu", &v) != 1) return 0;
  return v;
}

}  // namespace Platform
