// A stand-in addition for the program's log file, which several processes may write at once.
#pragma once

#include <cstddef>
#include <cstdio>

namespace Platform {

// Opens a log file for appending, without waiting on a FIFO in its place, and holds a shared
// lock on it while it is open. The file begins anew when no other process holds it, unless
// continueReason is given (why this run keeps the lines before it); otherwise *pJoined says why
// the lines are appended (it stays null when the file began anew or is no regular file, as
// /dev/null). Null with errno set when it cannot be opened.
std::FILE* OpenSharedLogFile(const char* path, const char* continueReason, const char** pJoined);

// The size of the file behind a stream: other processes append too. 0 when unknown.
size_t StreamFileSize(std::FILE* stream);

}  // namespace Platform
