// The process-wide handle table behind CloseHandle and the wait functions. Platform-internal:
// other stand-ins derive their own handle kinds from KernelObject (or Waitable) and hand them
// out with AllocHandle; CloseHandle and the waits then work on them like on every kernel handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Windows/WinTypes.h"

namespace Platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// An object the wait functions can wait on. Results are WAIT_OBJECT_0, WAIT_ABANDONED,
// WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
class Waitable : public KernelObject {
 public:
  // Takes the object when it is signalled, without blocking (WAIT_TIMEOUT when it is not).
  // Taking consumes what the object's kind consumes: an auto-reset event, a mutex's ownership.
  virtual DWORD TryAcquire() = 0;
  // Blocks up to ms milliseconds (INFINITE: no limit) for the object and takes it.
  // The default polls TryAcquire at a millisecond pace; kinds with a real wait override it.
  virtual DWORD Acquire(DWORD ms);
  // Gives back what a successful TryAcquire took; used when a wait for all objects fails.
  virtual void Unacquire() {}
};

// A new handle for obj: never NULL or INVALID_HANDLE_VALUE, valid in every thread until closed.
HANDLE AllocHandle(std::shared_ptr<KernelObject> obj);
// The object behind a handle (the pseudo handles of GetCurrentProcess/GetCurrentThread
// included), or null.
std::shared_ptr<KernelObject> FindHandle(HANDLE h);
template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(FindHandle(h));
}
// Drops a handle; false when it is not a handle of the table. The object dies with its last handle
// (and with the last shared_ptr a running wait still holds).
bool FreeHandle(HANDLE h);
// Number of open handles (for tests that look for leaks).
size_t HandleCount();

// Pseudo handles, as GetCurrentProcess()/GetCurrentThread() return them.
inline HANDLE CurrentProcessPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
inline HANDLE CurrentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
// Objects the pseudo handles stand for (defined by the thread and process families).
std::shared_ptr<KernelObject> CurrentThreadObject();
std::shared_ptr<KernelObject> CurrentProcessObject();

// Milliseconds on the monotonic clock; deadlines of the waits.
uint64_t MonotonicMs();
// Kernel thread id of the caller (gettid).
DWORD KernelThreadId();
// Start time of a process in clock ticks since boot (/proc/<pid>/stat field 22); 0 when it is gone.
// A pid with the same start time is the same process, which guards against pid reuse.
uint64_t ProcessStartTime(int pid);

}  // namespace Platform
