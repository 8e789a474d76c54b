/*
 * Implements the Win32 ANSI registry calls on Linux over the tree held by TheStore(). A handle is
 * only a table entry with a root, a path and rights, so a call that works on a key takes
 * StoreMutex, resolves the handle and looks the key up by path again. Reads go through
 * KeyForReading; changes go through ModifyAndNotify, which edits the tree inside Modify and then
 * checks the registrations. A registration holds a text snapshot of what it watches and fires once
 * when a new snapshot differs, whether the change came from this process, a refresh or the watcher
 * thread. That one mutex guards handles, registrations and the cached tree.
 */
#include "Windows/WinRegistry.h"

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Windows/RegistryStore.h"
#include "Windows/WinAutostart.h"

using namespace Platform::Registry;

namespace {

// The rights a handle can carry, 0x3F together. Bits outside this mask, such as the 0x20000 in
// KEY_READ or the WOW64 view flags, are dropped and never tested.
const DWORD kAllAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY |
                         KEY_CREATE_LINK;
const size_t kMaxValueName = 16383;
const size_t kMaxKeyName = 255;

// Holds a path and no Key pointer, so an entry stays usable when the tree is refreshed or the key
// is deleted; each use finds the key anew.
struct OpenKey {
  int root = 0;
  std::vector<std::string> path;
  DWORD access = 0;
};

// Handles of opened keys. Values are never reused, so a stale handle stays invalid.
std::map<uintptr_t, OpenKey>& Handles() {
  static auto* h = new std::map<uintptr_t, OpenKey>();
  return *h;
}
// Changed only by NewHandle, under StoreMutex.
uintptr_t g_nextHandle = 0x1000;

// Reduces a requested mask to the tracked rights: KEY_READ (0x20019) becomes 0x19, which is query,
// enumerate and notify, and KEY_WRITE (0x20006) becomes 0x06. A request of 0 still gives a handle,
// but one that fails every rights check.
DWORD MapAccess(REGSAM sam) {
  DWORD a = sam & kAllAccess;
  if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= kAllAccess;
  if (sam & GENERIC_READ) a |= KEY_READ & kAllAccess;
  if (sam & GENERIC_WRITE) a |= KEY_WRITE & kAllAccess;
  if (sam & GENERIC_EXECUTE) a |= KEY_READ & kAllAccess;
  return a;
}

// Maps the four predefined handles to root numbers 0 to 3, so HKEY_CURRENT_USER (0x80000001) gives
// 1. For other handles the result is -1, which sends Resolve to the handle table.
int PredefinedRoot(HKEY h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v >= 0x80000000u && v <= 0x80000003u) return static_cast<int>(v - 0x80000000u);
  return -1;
}

// Caller holds StoreMutex.
LONG Resolve(HKEY h, OpenKey& out) {
  // Predefined roots have no table entry and get an empty path with full rights. Success says only
  // that the handle is known; whether its key still exists is for the caller to find out.
  int root = PredefinedRoot(h);
  if (root >= 0) {
    out.root = root;
    out.path.clear();
    out.access = kAllAccess;
    return ERROR_SUCCESS;
  }
  auto it = Handles().find(reinterpret_cast<uintptr_t>(h));
  if (it == Handles().end()) return ERROR_INVALID_HANDLE;
  out = it->second;
  return ERROR_SUCCESS;
}

// Splits "Software\App\" into "Software" and "App". Null or "" gives no parts, which names the
// handle's own key. Only one trailing separator is removed, so "A\\" with two of them leaves an
// empty last part and is refused.
LONG SplitSubKey(LPCSTR sub, std::vector<std::string>& parts) {
  parts.clear();
  if (!sub || !*sub) return ERROR_SUCCESS;
  std::string s(sub);
  if (s[0] == '\\') return ERROR_BAD_PATHNAME;
  if (s.back() == '\\') s.pop_back();  // one trailing separator is tolerated
  size_t start = 0;
  for (;;) {
    size_t b = s.find('\\', start);
    std::string part = s.substr(start, b == std::string::npos ? std::string::npos : b - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
    parts.push_back(part);
    if (b == std::string::npos) break;
    start = b + 1;
  }
  return ERROR_SUCCESS;
}

std::vector<std::string> Join(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// The caller must hold StoreMutex, as both the counter and the table change here.
HKEY NewHandle(int root, const std::vector<std::string>& path, DWORD access) {
  uintptr_t v = g_nextHandle;
  g_nextHandle += 4;
  Handles()[v] = OpenKey{root, path, access};
  return reinterpret_cast<HKEY>(v);
}

// Null and "" become the same empty name, under which the default value is stored and searched
// like any other.
std::string ValueName(LPCSTR name) { return name ? std::string(name) : std::string(); }

// Copies raw data the way RegQueryValueExA / RegEnumValueA report it.
LONG CopyData(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // The type is set before the sizes are looked at, so a size query or a buffer that is too small
  // still reports it.
  if (lpType) *lpType = v.type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(v.data.size());
  if (!lpData) {
    *lpcbData = need;
    return ERROR_SUCCESS;
  }
  // With 5 bytes stored and room for 4, nothing is copied, the size becomes 5 and the caller can
  // retry with a larger buffer.
  if (*lpcbData < need) {
    *lpcbData = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(lpData, v.data.data(), need);
  *lpcbData = need;
  return ERROR_SUCCESS;
}

// FILETIME is two 32-bit halves: 0x100000002 gives low 2 and high 1.
FILETIME ToFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// ------------------------------------------------------------------------------------------
// Change notification

struct Registration {
  // Used only by RegCloseKey to find the registrations of a closing handle. Snapshots use the
  // copied root and path instead, so they need no handle lookup.
  uintptr_t hkey;
  int root;
  std::vector<std::string> path;
  bool subtree;
  DWORD filter;
  HANDLE event;       // asynchronous: set when fired
  // Points to a local of the blocked RegNotifyChangeKeyValue call. It stays valid because a
  // registration is always fired before it is erased, and that call does not return until the flag
  // is set.
  bool* fired;        // synchronous: flag the waiting thread checks
  // The state at registration time, compared by CheckRegistrations.
  std::string snapshot;
};

// Guarded by StoreMutex. The vector is never destroyed, so the detached watcher thread can still
// use it while the process exits.
std::vector<Registration>& Registrations() {
  static auto* r = new std::vector<Registration>();
  return *r;
}
// Shared by all blocked callers and used with StoreMutex; each waiter tests its own flag after
// waking.
std::condition_variable& SyncCv() {
  static auto* cv = new std::condition_variable();
  return *cv;
}

// Appends the watched state as text. With REG_NOTIFY_CHANGE_LAST_SET and a subtree, a key stamped
// 12 with one child stamped 3 gives "12;[3;]". It reads valueStamp and not lastWrite, because
// adding a subkey renews lastWrite without any value having changed. Attribute and security bits
// add nothing.
void SnapshotKey(const Key& k, bool subtree, DWORD filter, std::string& out) {
  if (filter & REG_NOTIFY_CHANGE_LAST_SET) {
    out += std::to_string(k.valueStamp);
    out += ';';
  }
  if (filter & REG_NOTIFY_CHANGE_NAME) {
    for (const auto& c : k.children) {
      out += Fold(c->name);
      out += '/';
    }
    out += ';';
  }
  if (subtree) {
    for (const auto& c : k.children) {
      out += '[';
      SnapshotKey(*c, true, filter, out);
      out += ']';
    }
  }
}

// Snapshots of existing keys start with "+", so "<deleted>" can never equal one and the deletion
// of a key always shows as a change.
std::string Snapshot(const Registration& r) {
  Key* k = TheStore().tree().Find(r.root, r.path);
  if (!k) return "<deleted>";
  std::string s = "+";
  SnapshotKey(*k, r.subtree, r.filter, s);
  return s;
}

// Called with StoreMutex held, which also protects the flag. A woken waiter goes on only after the
// lock is released.
void Fire(const Registration& r) {
  if (r.fired) {
    *r.fired = true;
    SyncCv().notify_all();
  } else if (r.event) {
    SetEvent(r.event);
  }
}

// Caller holds StoreMutex; the cached tree is current.
void CheckRegistrations() {
  // Firing removes the registration, which makes it a one-time signal. After an erase the next
  // element has moved into slot i, so the index advances only when nothing was removed.
  auto& regs = Registrations();
  for (size_t i = 0; i < regs.size();) {
    if (Snapshot(regs[i]) != regs[i].snapshot) {
      Fire(regs[i]);
      regs.erase(regs.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Watches the store's folder so that writes of other processes fire registrations.
bool g_watcherStarted = false;

// Runs for the life of the process on a detached thread. It owns fd; a negative fd selects the
// timed fallback.
void WatcherLoop(int fd, std::string fileName) {
  // The alignment is needed because the bytes are read in place as inotify_event.
  alignas(inotify_event) char buf[4096];
  for (;;) {
    bool relevant = false;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, -1);
      // The wait has no timeout, so a result of 0 or less means an interruption or error, and the
      // wait begins again.
      if (r <= 0) continue;
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) continue;
      for (char* ptr = buf; ptr < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(ptr);
        // The folder can hold other files, so events are filtered by name. A queue overflow means
        // events were lost, possibly one for the store, and so counts as relevant.
        if ((ev->mask & IN_Q_OVERFLOW) || (ev->len && fileName == ev->name)) relevant = true;
        // Each event is followed by len bytes of name including its NUL padding, so the step to
        // the next one varies.
        ptr += sizeof(inotify_event) + ev->len;
      }
    } else {
      // No inotify: look at the file now and then.
      poll(nullptr, 0, 200);
      // A needless wake-up does no harm: registrations fire only if their snapshots differ.
      relevant = true;
    }
    if (!relevant) continue;
    // Taken only after the blocking wait, so registry calls are not held up while the watcher
    // sleeps.
    std::lock_guard<std::mutex> lock(StoreMutex());
    // With nobody waiting the refresh is skipped; calls that read the tree bring it up to date
    // themselves through Fresh.
    if (Registrations().empty()) continue;
    TheStore().Refresh();
    CheckRegistrations();
  }
}

// Caller holds StoreMutex. The watch is in place when this returns, so no later write is missed.
void EnsureWatcher() {
  // The flag is set before the attempt and never reset, so there is one watcher thread at most,
  // with or without inotify.
  if (g_watcherStarted) return;
  g_watcherStarted = true;
  const std::string& path = TheStore().path();
  // The folder is watched and not the file itself, since the store is replaced atomically and a
  // watch on the file would stay with the replaced one. "/cfg/registry.dat" splits into "/cfg" and
  // "registry.dat".
  std::string dir = path.substr(0, path.rfind('/'));
  std::string name = path.substr(path.rfind('/') + 1);
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // IN_MOVED_TO reports a new file renamed over the store. If the watch cannot be set, fd becomes
  // -1 and the thread falls back to looking periodically.
  if (fd >= 0 && inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_CREATE) < 0) {
    close(fd);
    fd = -1;
  }
  std::thread(WatcherLoop, fd, name).detach();
}

// Brings the cached tree up to date; what another process changed fires registrations at once.
void Fresh() {
  // The caller holds StoreMutex. Comparing generations avoids building every snapshot again when
  // the refresh brought nothing new.
  uint64_t before = TheStore().generation();
  TheStore().Refresh();
  if (TheStore().generation() != before && !Registrations().empty()) CheckRegistrations();
}

// The key a handle names and the full path of a subkey below it.
LONG ResolveSubKey(HKEY hKey, LPCSTR lpSubKey, OpenKey& base, std::vector<std::string>& path) {
  // Keeps base.path apart from the full path, so callers can tell a missing subkey from a handle
  // whose own key is gone.
  LONG rc = Resolve(hKey, base);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  rc = SplitSubKey(lpSubKey, parts);
  if (rc != ERROR_SUCCESS) return rc;
  path = Join(base.path, parts);
  return ERROR_SUCCESS;
}

// The up-to-date key behind a handle opened with the given right; the store lock must be held.
LONG KeyForReading(HKEY hKey, REGSAM right, Key** out) {
  // The handle and its right are checked before the refresh, so a refused call does not touch the
  // store. The returned pointer may be used only while the caller keeps holding the lock.
  OpenKey ok;
  LONG rc = Resolve(hKey, ok);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ok.access & right)) return ERROR_ACCESS_DENIED;
  Fresh();
  *out = TheStore().tree().Find(ok.root, ok.path);
  return *out ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Runs a change of the tree under the file lock, then fires what it changed.
LONG ModifyAndNotify(const std::function<bool(Tree&, long&)>& change) {
  // The callbacks set the Win32 code themselves and return true only when they changed the tree.
  // They look keys up in the Tree they are given, not through pointers found earlier.
  LONG rc = static_cast<LONG>(TheStore().Modify(change));
  CheckRegistrations();
  return rc;
}

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  (void)ulOptions;
  // A nonzero Failure() becomes the result before arguments or handles are examined; every Reg
  // function here starts this way.
  if (Failure()) return static_cast<LONG>(Failure());
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(StoreMutex());
  OpenKey base;
  std::vector<std::string> path;
  LONG rc = ResolveSubKey(hKey, lpSubKey, base, path);
  if (rc != ERROR_SUCCESS) return rc;
  Fresh();
  if (!TheStore().tree().Find(base.root, path)) {
    // For a handle on "A" and the subkey "B", a missing B is ERROR_FILE_NOT_FOUND, while a missing
    // A means the handle's own key was deleted.
    return TheStore().tree().Find(base.root, base.path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  }
  *phkResult = NewHandle(base.root, path, MapAccess(samDesired));
  return ERROR_SUCCESS;
}

// The new handle's rights come from samDesired alone. KEY_CREATE_SUB_KEY on hKey matters only if
// some part of the path has to be created.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  (void)Reserved;
  (void)lpClass;
  (void)dwOptions;
  (void)lpSecurityAttributes;
  if (Failure()) return static_cast<LONG>(Failure());
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(StoreMutex());
  OpenKey base;
  std::vector<std::string> path;
  LONG rc = ResolveSubKey(hKey, lpSubKey, base, path);
  if (rc != ERROR_SUCCESS) return rc;
  bool created = false;
  Fresh();
  // An existing key is opened without going through Modify, so opening causes no write.
  if (!TheStore().tree().Find(base.root, path)) {
    rc = ModifyAndNotify([&](Tree& t, long& result) {
      // Looked up again because another process may have deleted the key between the refresh and
      // the file lock.
      Key* k = t.Find(base.root, base.path);
      if (!k) {
        result = ERROR_KEY_DELETED;
        return false;
      }
      bool any = false;
      // The parts of the subkey follow the handle's own path.
      for (size_t i = base.path.size(); i < path.size(); ++i) {
        const std::string& part = path[i];
        Key* c = k->Child(part);
        if (!c) {
          // The right is the same for all parts, so a refusal comes at the first missing one,
          // before anything has been added, and leaves no half-built path.
          if (!(base.access & KEY_CREATE_SUB_KEY)) {
            result = ERROR_ACCESS_DENIED;
            return false;
          }
          c = k->AddChild(part);
          c->lastWrite = NextStamp(0);
          // Only the parent's lastWrite is renewed, not its valueStamp, so a new subkey does not
          // count as a value change.
          k->lastWrite = NextStamp(k->lastWrite);
          any = true;
        }
        k = c;
      }
      // Stays false if another process created the whole path in the meantime; the disposition
      // then reports an existing key.
      created = any;
      result = ERROR_SUCCESS;
      return any;
    });
    if (rc != ERROR_SUCCESS) return rc;
  }
  *phkResult = NewHandle(base.root, path, MapAccess(samDesired));
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  if (Failure()) return static_cast<LONG>(Failure());
  std::lock_guard<std::mutex> lock(StoreMutex());
  if (PredefinedRoot(hKey) >= 0) return ERROR_SUCCESS;
  uintptr_t v = reinterpret_cast<uintptr_t>(hKey);
  // A second close finds no entry and gives ERROR_INVALID_HANDLE. The number v is still needed
  // below to match the registrations.
  if (!Handles().erase(v)) return ERROR_INVALID_HANDLE;
  // Closing the key completes its pending notifications, as on Windows.
  auto& regs = Registrations();
  for (size_t i = 0; i < regs.size();) {
    if (regs[i].hkey == v) {
      // This also wakes a thread blocked in a synchronous wait on this handle, whose flag would
      // otherwise stay unset.
      Fire(regs[i]);
      regs.erase(regs.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (Failure()) return static_cast<LONG>(Failure());
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(StoreMutex());
  Key* k = nullptr;
  LONG rc = KeyForReading(hKey, KEY_QUERY_VALUE, &k);
  if (rc != ERROR_SUCCESS) return rc;
  Value* v = k->FindValue(ValueName(lpValueName));
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, lpType, lpData, lpcbData);
}

// The error of an autostart entry that could not be written or removed (an errno).
static LONG ErrorOfEntry(int error) {
  // EROFS counts as denied access here, while the store reports a read-only file system as
  // ERROR_WRITE_PROTECT. Any errno not listed becomes ERROR_CANTWRITE.
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_CANTWRITE;
  }
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  (void)Reserved;
  if (Failure()) return static_cast<LONG>(Failure());
  // Null data with size 0 is allowed and stores an empty value.
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::string name = ValueName(lpValueName);
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(StoreMutex());
  OpenKey ok;
  LONG rc = Resolve(hKey, ok);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ok.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  // A Run value is its autostart entry: one that cannot be written is not stored either, so the
  // value read back says whether the program starts at login.
  const bool run = Platform::IsRunKey(ok.root, ok.path);
  // The command ends at the first NUL, while the stored data keep every byte: "app -x" with its
  // NUL is 7 bytes of data and a 6-character command. Other types give an empty command, which
  // removes the entry.
  const std::string command =
      dwType == REG_SZ || dwType == REG_EXPAND_SZ ? data.substr(0, data.find('\0')) : std::string();
  if (run) {
    // Must come before the store is changed, so that a failure here can return with the old value
    // still in place.
    const int error = Platform::MirrorRunValue(name, command);
    if (error) return ErrorOfEntry(error);
  }
  const LONG written = ModifyAndNotify([&](Tree& t, long& result) {
    Key* k = t.Find(ok.root, ok.path);
    if (!k) {
      result = ERROR_KEY_DELETED;
      return false;
    }
    Value* v = k->FindValue(name);
    // New values go to the end, which keeps enumeration in creation order. An existing value keeps
    // its position and the spelling of its name.
    if (!v) {
      k->values.push_back(Value{name, dwType, data});
    } else {
      v->type = dwType;
      v->data = data;
    }
    // valueStamp drives REG_NOTIFY_CHANGE_LAST_SET and lastWrite is the time reported to callers.
    // Both are renewed even if the same data are set again.
    k->valueStamp = NextStamp(k->valueStamp);
    k->lastWrite = NextStamp(k->lastWrite);
    result = ERROR_SUCCESS;
    return true;
  });
  // Nor is an entry kept whose value the store could not take.
  if (written != ERROR_SUCCESS && run && !command.empty()) Platform::MirrorRunValue(name, std::string());
  return written;
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (Failure()) return static_cast<LONG>(Failure());
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(StoreMutex());
  Key* k = nullptr;
  LONG rc = KeyForReading(hKey, KEY_ENUMERATE_SUB_KEYS, &k);
  if (rc != ERROR_SUCCESS) return rc;
  // The index applies to the tree as it is at this call, so subkeys added or removed between calls
  // can shift the entries.
  if (dwIndex >= k->children.size()) return ERROR_NO_MORE_ITEMS;
  const Key& c = *k->children[dwIndex];
  // The name needs room for its NUL: 5 characters require a size of 6. On success the size becomes
  // 5.
  if (*lpcchName <= c.name.size()) return ERROR_MORE_DATA;
  std::memcpy(lpName, c.name.c_str(), c.name.size() + 1);
  *lpcchName = static_cast<DWORD>(c.name.size());
  if (lpClass) {
    if (*lpcchClass < 1) return ERROR_MORE_DATA;
    lpClass[0] = '\0';
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime) *lpftLastWriteTime = ToFileTime(c.lastWrite);
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (Failure()) return static_cast<LONG>(Failure());
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(StoreMutex());
  Key* k = nullptr;
  LONG rc = KeyForReading(hKey, KEY_QUERY_VALUE, &k);
  if (rc != ERROR_SUCCESS) return rc;
  if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k->values[dwIndex];
  // Here the name is not copied, but the data size and type are still reported.
  if (*lpcchValueName <= v.name.size()) {
    if (lpcbData) *lpcbData = static_cast<DWORD>(v.data.size());
    if (lpType) *lpType = v.type;
    return ERROR_MORE_DATA;
  }
  std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(v.name.size());
  // By now *lpcchValueName holds the name's length, so it must be set back to the buffer size
  // before the next call. After "Path" it is 4, too small for another 4-character name.
  return CopyData(v, lpType, lpData, lpcbData);
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
  if (Failure()) return static_cast<LONG>(Failure());
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(StoreMutex());
  Key* k = nullptr;
  LONG rc = KeyForReading(hKey, KEY_QUERY_VALUE, &k);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpClass) {
    if (*lpcchClass < 1) return ERROR_MORE_DATA;
    lpClass[0] = '\0';
  }
  if (lpcchClass) *lpcchClass = 0;
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  // Lengths leave out the NUL: for "App" and "Network" the maximum is 7, and a caller needs a
  // buffer of 8.
  for (const auto& c : k->children) maxSub = std::max<DWORD>(maxSub, static_cast<DWORD>(c->name.size()));
  for (const auto& v : k->values) {
    maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
    maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(k->children.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(k->values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = ToFileTime(k->lastWrite);
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  if (Failure()) return static_cast<LONG>(Failure());
  std::string name = ValueName(lpValueName);
  std::lock_guard<std::mutex> lock(StoreMutex());
  OpenKey ok;
  LONG rc = Resolve(hKey, ok);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ok.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (Platform::IsRunKey(ok.root, ok.path)) {
    // The autostart entry goes first; if it cannot be removed, the value stays and the two still
    // agree.
    const int error = Platform::MirrorRunValue(name, std::string());
    if (error) return ErrorOfEntry(error);
  }
  return ModifyAndNotify([&](Tree& t, long& result) {
    Key* k = t.Find(ok.root, ok.path);
    if (!k) {
      result = ERROR_KEY_DELETED;
      return false;
    }
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (NameEquals(it->name, name)) {
        k->values.erase(it);
        k->valueStamp = NextStamp(k->valueStamp);
        k->lastWrite = NextStamp(k->lastWrite);
        result = ERROR_SUCCESS;
        // Returning at once matters, since the erase has invalidated the iterator.
        return true;
      }
    }
    result = ERROR_FILE_NOT_FOUND;
    return false;
  });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (Failure()) return static_cast<LONG>(Failure());
  // Null is refused here, unlike in the open and create calls, while "" is accepted and names the
  // handle's own key.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(StoreMutex());
  OpenKey base;
  std::vector<std::string> path;
  LONG rc = ResolveSubKey(hKey, lpSubKey, base, path);
  if (rc != ERROR_SUCCESS) return rc;
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root key
  return ModifyAndNotify([&](Tree& t, long& result) {
    if (!t.Find(base.root, base.path)) {
      result = ERROR_KEY_DELETED;
      return false;
    }
    // For a handle on "A\B" and an empty subkey, the parent is "A" and the key to remove is "B".
    // The check for an empty path above makes end() - 1 and back() valid.
    std::vector<std::string> parentPath(path.begin(), path.end() - 1);
    Key* parent = t.Find(base.root, parentPath);
    Key* k = parent ? parent->Child(path.back()) : nullptr;
    if (!k) {
      result = ERROR_FILE_NOT_FOUND;
      return false;
    }
    if (!k->children.empty()) {
      result = ERROR_ACCESS_DENIED;
      return false;
    }
    // Open handles to the key stay in the table and give ERROR_KEY_DELETED from then on. Its
    // registrations fire when ModifyAndNotify compares them.
    parent->RemoveChild(path.back());
    parent->lastWrite = NextStamp(parent->lastWrite);
    result = ERROR_SUCCESS;
    return true;
  });
}

LONG RegFlushKey(HKEY hKey) {
  if (Failure()) return static_cast<LONG>(Failure());
  std::lock_guard<std::mutex> lock(StoreMutex());
  OpenKey ok;
  return Resolve(hKey, ok);  // every change is on disk when its call returns
}

LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                             BOOL fAsynchronous) {
  if (Failure()) return static_cast<LONG>(Failure());
  const DWORD known = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                      REG_NOTIFY_CHANGE_SECURITY | REG_NOTIFY_THREAD_AGNOSTIC;
  // Removed before the zero test, so 0x10000004 leaves 4, while REG_NOTIFY_THREAD_AGNOSTIC alone
  // leaves nothing to watch and is refused.
  DWORD filter = dwNotifyFilter & ~REG_NOTIFY_THREAD_AGNOSTIC;
  if (filter == 0 || (dwNotifyFilter & ~known)) return ERROR_INVALID_PARAMETER;
  if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
  std::unique_lock<std::mutex> lock(StoreMutex());
  OpenKey ok;
  LONG rc = Resolve(hKey, ok);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ok.access & KEY_NOTIFY)) return ERROR_ACCESS_DENIED;
  // The watch must exist before the refresh and the snapshot: an earlier write is then part of the
  // snapshot, and a later one raises an event.
  EnsureWatcher();
  Fresh();
  if (!TheStore().tree().Find(ok.root, ok.path)) return ERROR_KEY_DELETED;
  bool fired = false;
  Registration r{reinterpret_cast<uintptr_t>(hKey), ok.root, ok.path, bWatchSubtree != FALSE, filter,
                 fAsynchronous ? hEvent : nullptr, fAsynchronous ? nullptr : &fired, std::string()};
  // Taken and stored under one hold of the lock, so no change by another thread can fall between
  // the two.
  r.snapshot = Snapshot(r);
  Registrations().push_back(std::move(r));
  // The wait releases StoreMutex, without which no other thread could make the change or close the
  // key. The predicate keeps it asleep when another waiter's registration fired.
  if (!fAsynchronous) SyncCv().wait(lock, [&] { return fired; });
  return ERROR_SUCCESS;
}
