// Mutexes, events, the wait functions, handles, critical sections and interlocked operations.
//
// Every mutex and event is a small block holding a process-shared, robust pthread mutex and
// condition variable. Unnamed objects keep the block on the heap; named objects map a file
// RuntimeDir()/kobj/<name> shared by all processes of the user. The block lists the processes
// holding handles (pid + start time); creating, opening and closing take an flock on
// kobj/.lock, drop holders that died, and remove a block nobody holds any more.
// A Windows mutex is the robust recursive pthread mutex itself, so an owner that dies (thread or
// process) leaves EOWNERDEAD to the next locker, which reports WAIT_ABANDONED.
#include "Windows/WinKernel.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Windows/HandleTable.h"
#include "Windows/PlatformWarnings.h"
#include "Windows/RuntimeRoot.h"

namespace {

using Platform::KernelThreadId;

constexpr uint64_t kMagic = 0x31424F4B4D484Cull;
constexpr uint32_t kMutexType = 1;
constexpr uint32_t kEventType = 2;
constexpr int kMaxHolders = 128;

struct Holder {
  int32_t pid;
  uint32_t count;
  uint64_t start;
};

// Layout shared by every process that maps a named object; keep it append-only.
struct SharedBlock {
  uint64_t magic;
  uint32_t type;
  uint32_t reserved;
  char name[MAX_PATH + 4];
  Holder holders[kMaxHolders];
  pthread_mutex_t lock;  // mutex: the Windows mutex; event: guards the state below
  pthread_cond_t cond;   // event: broadcast on SetEvent
  int32_t manualReset;
  int32_t signalled;
  int32_t ownerPid;      // mutex: written only by the owner, read at close
  uint32_t ownerTid;
  uint32_t recursion;
};

void InitBlock(SharedBlock* b, uint32_t type, const std::string& name) {
  std::memset(b, 0, sizeof(*b));
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  if (type == kMutexType) pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&b->lock, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&b->cond, &ca);
  pthread_condattr_destroy(&ca);
  b->type = type;
  std::strncpy(b->name, name.c_str(), sizeof(b->name) - 1);
  __atomic_store_n(&b->magic, kMagic, __ATOMIC_RELEASE);
}

struct timespec Deadline(DWORD ms) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Locks an event's guard; a process that died inside it left the state consistent
// (it is only ever a word store), so the lock is simply recovered.
void LockGuard(pthread_mutex_t* m) {
  if (pthread_mutex_lock(m) == EOWNERDEAD) pthread_mutex_consistent(m);
}

uint64_t SelfStart() {
  static std::atomic<int> cachedPid{0};
  static std::atomic<uint64_t> cachedStart{0};
  int pid = getpid();
  if (cachedPid.load() != pid) {
    cachedStart = Platform::ProcessStartTime(pid);
    cachedPid = pid;
  }
  return cachedStart.load();
}

// ---- named blocks -------------------------------------------------------------------------

std::string ObjectDir() {
  std::string dir = Platform::RuntimeDir() + "/kobj";
  Platform::EnsureDir(dir);
  return dir;
}

class DirLock {
 public:
  explicit DirLock(const std::string& dir) {
    m_fd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
      while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirLock() {
    if (m_fd >= 0) close(m_fd);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int m_fd = -1;
};

// Drops holders that died; true when a live holder remains.
bool PruneHolders(SharedBlock* b) {
  bool live = false;
  for (Holder& h : b->holders) {
    if (h.pid == 0) continue;
    if (h.count == 0 || Platform::ProcessStartTime(h.pid) != h.start) {
      h = Holder{0, 0, 0};
    } else {
      live = true;
    }
  }
  return live;
}

bool AddHolder(SharedBlock* b) {
  int pid = getpid();
  Holder* freeSlot = nullptr;
  for (Holder& h : b->holders) {
    if (h.pid == pid && h.start == SelfStart()) {
      ++h.count;
      return true;
    }
    if (h.pid == 0 && !freeSlot) freeSlot = &h;
  }
  if (!freeSlot) return false;
  *freeSlot = Holder{pid, 1, SelfStart()};
  return true;
}

// Drops one holding of this process; true when nobody holds the block any more.
bool RemoveHolder(SharedBlock* b) {
  int pid = getpid();
  for (Holder& h : b->holders) {
    if (h.pid == pid && h.count > 0 && --h.count == 0) h = Holder{0, 0, 0};
  }
  return !PruneHolders(b);
}

// A file name for an object name: safe characters kept, the rest %XX; long names hashed.
std::string FileNameFor(const std::string& name) {
  std::string out = "o_";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 200) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(h));
    out = out.substr(0, 160) + tail;
  }
  return out;
}

// Gives a block's file its space before it is mapped: a write to a mapped page that the file
// system cannot back (a full tmpfs runtime folder) is SIGBUS, not an error. 0 or the errno.
int ReserveBlock(int fd) {
  int e;
  while ((e = posix_fallocate(fd, 0, sizeof(SharedBlock))) == EINTR) {
  }
  return e;
}

// Removes the blocks of a crashed session once per process, so stale names do not pile up.
void SweepStaleBlocks(const std::string& dir) {
  static std::once_flag once;
  std::call_once(once, [&] {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, "o_", 2) != 0) continue;
      std::string path = dir + "/" + e->d_name;
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      bool stale = true;
      // A block without its space was never written by a holder.
      if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(SharedBlock)) && ReserveBlock(fd) == 0) {
        void* m = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
          auto* b = static_cast<SharedBlock*>(m);
          stale = b->magic != kMagic || !PruneHolders(b);
          munmap(m, sizeof(SharedBlock));
        }
      }
      close(fd);
      if (stale) unlink(path.c_str());
    }
    closedir(d);
  });
}

DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// ---- objects ----------------------------------------------------------------------------

class SyncObject : public Platform::Waitable {
 public:
  SyncObject(SharedBlock* b, std::string path, dev_t dev, ino_t ino)
      : m_block(b), m_path(std::move(path)), m_dev(dev), m_ino(ino) {}
  ~SyncObject() override {
    if (!m_path.empty()) {
      std::string dir = m_path.substr(0, m_path.rfind('/'));
      DirLock lock(dir);
      if (RemoveHolder(m_block)) {
        struct stat st;
        if (stat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino) unlink(m_path.c_str());
      }
    }
    // A mutex this process still owns stays mapped: the owning thread's robust list links it.
    bool ownedHere = m_block->type == kMutexType && m_block->recursion > 0 && m_block->ownerPid == getpid();
    if (ownedHere) return;
    if (!m_path.empty()) {
      munmap(m_block, sizeof(SharedBlock));
    } else {
      delete m_block;
    }
  }
  SyncObject(const SyncObject&) = delete;
  SyncObject& operator=(const SyncObject&) = delete;
  uint32_t Type() const { return m_block->type; }

 protected:
  SharedBlock* m_block;

 private:
  std::string m_path;  // empty for an unnamed object
  dev_t m_dev;
  ino_t m_ino;
};

class MutexObject : public SyncObject {
 public:
  using SyncObject::SyncObject;

  DWORD TryAcquire() override { return Finish(pthread_mutex_trylock(&m_block->lock)); }

  DWORD Acquire(DWORD ms) override {
    if (ms == 0) return TryAcquire();
    if (ms == INFINITE) return Finish(pthread_mutex_lock(&m_block->lock));
    struct timespec ts = Deadline(ms);
    return Finish(pthread_mutex_clocklock(&m_block->lock, CLOCK_MONOTONIC, &ts));
  }

  void Unacquire() override { Release(); }

  bool Release() {
    SharedBlock* b = m_block;
    if (b->recursion == 0 || b->ownerPid != getpid() || b->ownerTid != KernelThreadId()) {
      SetLastError(ERROR_NOT_OWNER);
      return false;
    }
    if (--b->recursion == 0) {
      b->ownerTid = 0;
      b->ownerPid = 0;
    }
    if (pthread_mutex_unlock(&b->lock) != 0) {
      SetLastError(ERROR_NOT_OWNER);
      return false;
    }
    return true;
  }

 private:
  DWORD Finish(int r) {
    SharedBlock* b = m_block;
    bool abandoned = false;
    switch (r) {
      case 0: break;
      case EOWNERDEAD:
        pthread_mutex_consistent(&b->lock);
        abandoned = true;
        b->recursion = 0;
        break;
      case EBUSY:
      case ETIMEDOUT: return WAIT_TIMEOUT;
      default:
        SetLastError(r == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (b->recursion > 0 && b->ownerPid == getpid() && b->ownerTid == KernelThreadId()) {
      ++b->recursion;
    } else {
      b->ownerPid = getpid();
      b->ownerTid = KernelThreadId();
      b->recursion = 1;
    }
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }
};

class EventObject : public SyncObject {
 public:
  using SyncObject::SyncObject;

  DWORD TryAcquire() override { return Acquire(0); }

  DWORD Acquire(DWORD ms) override {
    SharedBlock* b = m_block;
    struct timespec ts = Deadline(ms == INFINITE ? 0 : ms);
    LockGuard(&b->lock);
    // Unlocks also when a cancelled thread (TerminateThread) unwinds out of the wait.
    struct Unlocker {
      pthread_mutex_t* m;
      ~Unlocker() { pthread_mutex_unlock(m); }
    } unlocker{&b->lock};
    DWORD result = WAIT_OBJECT_0;
    while (!b->signalled) {
      if (ms == 0) {
        result = WAIT_TIMEOUT;
        break;
      }
      int r = ms == INFINITE ? pthread_cond_wait(&b->cond, &b->lock) : pthread_cond_timedwait(&b->cond, &b->lock, &ts);
      if (r == EOWNERDEAD) pthread_mutex_consistent(&b->lock);
      if (r == ETIMEDOUT && !b->signalled) {
        result = WAIT_TIMEOUT;
        break;
      }
    }
    if (result == WAIT_OBJECT_0 && !b->manualReset) b->signalled = 0;
    return result;
  }

  void Unacquire() override {
    if (!m_block->manualReset) Set(true);
  }

  void Set(bool on) {
    SharedBlock* b = m_block;
    LockGuard(&b->lock);
    b->signalled = on ? 1 : 0;
    // Broadcast also for auto-reset events: the first waiter to relock takes the signal and the
    // others wait again. A signal to a single waiter could go to a waiter that has died.
    if (on) pthread_cond_broadcast(&b->cond);
    pthread_mutex_unlock(&b->lock);
  }
};

std::shared_ptr<SyncObject> MakeObject(SharedBlock* b, const std::string& path, dev_t dev, ino_t ino) {
  if (b->type == kMutexType) return std::make_shared<MutexObject>(b, path, dev, ino);
  return std::make_shared<EventObject>(b, path, dev, ino);
}

// Strips the session namespace prefixes: every process of the user shares one namespace.
std::string ObjectName(LPCSTR lpName) {
  std::string n = lpName;
  for (const char* prefix : {"Global\\", "Local\\"}) {
    size_t len = std::strlen(prefix);
    if (n.size() >= len && strncasecmp(n.c_str(), prefix, len) == 0) return n.substr(len);
  }
  return n;
}

struct NewObject {
  bool manualReset = false;
  bool signalled = false;
  bool owned = false;
};

// Opens the named object, creating it when create is set (init says how). Null with the last
// error set on failure; *existed tells whether the name was already in use.
std::shared_ptr<SyncObject> OpenNamed(const std::string& name, uint32_t type, bool create, const NewObject& init,
                                      bool* existed) {
  *existed = false;
  if (name.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::string dir = ObjectDir();
  SweepStaleBlocks(dir);
  DirLock lock(dir);
  std::string path = dir + "/" + FileNameFor(name);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    int e = errno;
    if (create) {
      // A folder that could not be made says why (a read-only runtime folder), not ENOENT.
      if (e == ENOENT && !Platform::EnsureDir(dir)) e = errno;
      Platform::Warn("Warning: cannot make the named object \"" + name + "\" in " + dir + ": " + std::strerror(e));
    }
    SetLastError(ErrnoToError(e));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastError(ErrnoToError(errno));
    close(fd);
    return nullptr;
  }
  bool fresh = st.st_size < static_cast<off_t>(sizeof(SharedBlock));
  if (const int e = ReserveBlock(fd)) {
    Platform::Warn("Warning: cannot make the named object \"" + name + "\" in " + dir + ": " + std::strerror(e));
    if (fresh) unlink(path.c_str());
    close(fd);
    SetLastError(ErrnoToError(e));
    return nullptr;
  }
  void* m = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (m == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = static_cast<SharedBlock*>(m);
  bool live = !fresh && b->magic == kMagic && PruneHolders(b);
  if (live && std::strncmp(b->name, name.c_str(), sizeof(b->name)) != 0) {
    munmap(m, sizeof(SharedBlock));
    SetLastError(ERROR_INVALID_NAME);  // two long names with one hash: refuse rather than share
    return nullptr;
  }
  if (live && b->type != type) {
    munmap(m, sizeof(SharedBlock));
    SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to an object of another kind
    return nullptr;
  }
  if (!live) {
    if (!create) {
      munmap(m, sizeof(SharedBlock));
      unlink(path.c_str());
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    InitBlock(b, type, name);
    b->manualReset = init.manualReset ? 1 : 0;
    b->signalled = init.signalled ? 1 : 0;
  }
  if (!AddHolder(b)) {
    munmap(m, sizeof(SharedBlock));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *existed = live;
  std::shared_ptr<SyncObject> obj = MakeObject(b, path, st.st_dev, st.st_ino);
  if (!live && init.owned) obj->TryAcquire();
  return obj;
}

std::shared_ptr<SyncObject> MakeUnnamed(uint32_t type, const NewObject& init) {
  auto* b = new SharedBlock;
  InitBlock(b, type, "");
  b->manualReset = init.manualReset ? 1 : 0;
  b->signalled = init.signalled ? 1 : 0;
  std::shared_ptr<SyncObject> obj = MakeObject(b, "", 0, 0);
  if (init.owned) obj->TryAcquire();
  return obj;
}

HANDLE CreateObject(uint32_t type, LPCSTR lpName, const NewObject& init) {
  if (!lpName || !*lpName) {
    HANDLE h = Platform::AllocHandle(MakeUnnamed(type, init));
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  bool existed = false;
  std::shared_ptr<SyncObject> obj = OpenNamed(ObjectName(lpName), type, true, init, &existed);
  if (!obj) return nullptr;
  HANDLE h = Platform::AllocHandle(obj);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenObject(uint32_t type, LPCSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  std::shared_ptr<SyncObject> obj = OpenNamed(ObjectName(lpName), type, false, NewObject{}, &existed);
  if (!obj) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return Platform::AllocHandle(obj);
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  NewObject init;
  init.owned = bInitialOwner != FALSE;
  return CreateObject(kMutexType, lpName, init);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return OpenObject(kMutexType, lpName); }

BOOL ReleaseMutex(HANDLE hMutex) {
  auto m = Platform::FindHandleAs<MutexObject>(hMutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return m->Release() ? TRUE : FALSE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  NewObject init;
  init.manualReset = bManualReset != FALSE;
  init.signalled = bInitialState != FALSE;
  return CreateObject(kEventType, lpName, init);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) { return OpenObject(kEventType, lpName); }

BOOL SetEvent(HANDLE hEvent) {
  auto e = Platform::FindHandleAs<EventObject>(hEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto e = Platform::FindHandleAs<EventObject>(hEvent);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->Set(false);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto w = Platform::FindHandleAs<Platform::Waitable>(hHandle);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return w->Acquire(dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Platform::Waitable>> objs;
  for (DWORD i = 0; i < nCount; ++i) {
    auto w = Platform::FindHandleAs<Platform::Waitable>(lpHandles[i]);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (bWaitAll) {
      for (const auto& o : objs) {
        if (o == w) {
          SetLastError(ERROR_INVALID_PARAMETER);  // the same object twice in a wait for all
          return WAIT_FAILED;
        }
      }
    }
    objs.push_back(std::move(w));
  }
  if (nCount == 1) return objs[0]->Acquire(dwMilliseconds);

  uint64_t deadline = dwMilliseconds == INFINITE ? 0 : Platform::MonotonicMs() + dwMilliseconds;
  long pauseNs = 100000;
  for (;;) {
    if (!bWaitAll) {
      for (DWORD i = 0; i < nCount; ++i) {
        DWORD r = objs[i]->TryAcquire();
        if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
        if (r == WAIT_ABANDONED) return WAIT_ABANDONED_0 + i;
        if (r == WAIT_FAILED) return WAIT_FAILED;
      }
    } else {
      DWORD taken = 0;
      int abandoned = -1;
      DWORD r = WAIT_OBJECT_0;
      for (; taken < nCount; ++taken) {
        r = objs[taken]->TryAcquire();
        if (r == WAIT_ABANDONED && abandoned < 0) abandoned = static_cast<int>(taken);
        if (r == WAIT_TIMEOUT || r == WAIT_FAILED) break;
      }
      if (taken == nCount) return abandoned >= 0 ? WAIT_ABANDONED_0 + static_cast<DWORD>(abandoned) : WAIT_OBJECT_0;
      for (DWORD i = 0; i < taken; ++i) objs[i]->Unacquire();
      if (r == WAIT_FAILED) return WAIT_FAILED;
    }
    if (dwMilliseconds != INFINITE && Platform::MonotonicMs() >= deadline) return WAIT_TIMEOUT;
    struct timespec ts = {0, pauseNs};
    nanosleep(&ts, nullptr);
    if (pauseNs < 1000000) pauseNs *= 2;
  }
}

BOOL CloseHandle(HANDLE hObject) {
  if (hObject == Platform::CurrentProcessPseudoHandle() || hObject == Platform::CurrentThreadPseudoHandle()) {
    return TRUE;
  }
  if (!Platform::FreeHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
  if (hSourceProcessHandle != Platform::CurrentProcessPseudoHandle() ||
      hTargetProcessHandle != Platform::CurrentProcessPseudoHandle()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto obj = Platform::FindHandle(hSourceHandle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpTargetHandle) *lpTargetHandle = Platform::AllocHandle(obj);
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  return TRUE;
}

// ---- critical sections ------------------------------------------------------------------

static std::recursive_mutex* SectionMutex(LPCRITICAL_SECTION cs) {
  void* cur = __atomic_load_n(&cs->impl, __ATOMIC_ACQUIRE);
  if (cur) return static_cast<std::recursive_mutex*>(cur);
  // Entered without InitializeCriticalSection (zeroed static storage): create it on first use.
  auto* fresh = new std::recursive_mutex;
  void* expected = nullptr;
  if (__atomic_compare_exchange_n(&cs->impl, &expected, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return fresh;
  }
  delete fresh;
  return static_cast<std::recursive_mutex*>(expected);
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) lpCriticalSection->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection) return;
  delete static_cast<std::recursive_mutex*>(lpCriticalSection->impl);
  lpCriticalSection->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) SectionMutex(lpCriticalSection)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return lpCriticalSection && SectionMutex(lpCriticalSection)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) SectionMutex(lpCriticalSection)->unlock();
}

// ---- interlocked ------------------------------------------------------------------------

LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
