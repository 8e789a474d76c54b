/*
 * Opens a log that several processes append to. A non-blocking exclusive flock tells whether
 * another process holds the file; only its winner may empty it, and a shared lock then marks the
 * log as in use.
 */
#include "Windows/SharedLogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

std::FILE* OpenSharedLogFile(const char* path, const char* continueReason, const char** pJoined) {
  *pJoined = nullptr;
  const int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // close may overwrite errno, which the caller reads.
    const int err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  // Non-blocking mode was needed only for the open; later writes should wait normally.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "a");
  if (!f) {
    const int err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    // A device (/dev/null) is written as it is.
  } else if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (continueReason && st.st_size > 0) {
      *pJoined = continueReason;
    } else if (ftruncate(fd, 0) != 0) {
      *pJoined = "appends: the file could not be emptied";
    }
    // Turns the exclusive lock into a shared one, so others can join but not truncate.
    flock(fd, LOCK_SH);
  } else if (errno == EWOULDBLOCK) {
    *pJoined = "appends while another instance still writes this log";
    while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  return f;
}

size_t StreamFileSize(std::FILE* stream) {
  struct stat st;
  return stream && fstat(fileno(stream), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
}

}  // namespace Platform
