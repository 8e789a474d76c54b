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

}  // namespace Platform
