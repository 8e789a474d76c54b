// The stand-ins' own warnings (a registry store set aside or not writable, a lost X display
// connection): lines for the program's log, which takes them over through SetPlatformWarningSink.
// Platform-internal.
#pragma once

#include <string>

namespace Platform {

using WarningSink = void (*)(const char* line);
// Null restores the default: stderr, keeping the lines (a bounded number) for the next sink,
// which receives them first, in order.
void SetWarningSink(WarningSink sink);
// May be called from any thread, not from a signal handler.
void Warn(const std::string& line);
// A loss the user must learn of (a log or a message channel that cannot work): on stderr, where
// a user starting the program from a terminal sees it, and in the program's log as Warn's lines.
// A line already said once is not said again.
void WarnUser(const std::string& line);

}  // namespace Platform
