// What a started program inherits. Platform-internal.
#pragma once

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

// Where a walk over descriptor numbers stops when close_range is missing (an old kernel).
inline int DescriptorWalkEnd() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
}

// For a new process between fork and exec (async-signal-safe calls only): every descriptor above
// the standard streams closes on exec, whoever opened it and however, so a started program gets
// its standard streams and nothing of ours (the log, sockets, X connections).
inline void CloseOnExecAboveStandardStreams() {
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  const int end = DescriptorWalkEnd();
  for (int fd = 3; fd < end; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// For a forked process that does not exec (async-signal-safe calls only): every descriptor
// above the standard streams but `keep` is closed, so the child holds none of the parent's
// files, sockets and connections for its life.
inline void CloseAboveStandardStreamsBut(int keep) {
  const unsigned kept = keep > 2 ? static_cast<unsigned>(keep) : 2u;
  const unsigned ranges[2][2] = {{3u, kept - 1}, {kept + 1, ~0u}};
  for (const auto& r : ranges) {
    if (r[0] > r[1] || syscall(SYS_close_range, r[0], r[1], 0u) == 0) continue;
    const int end = DescriptorWalkEnd();
    for (int fd = static_cast<int>(r[0]); fd < end && static_cast<unsigned>(fd) <= r[1]; ++fd) close(fd);
  }
}

}  // namespace Platform
