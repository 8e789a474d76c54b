// The line breaking of message boxes. Platform-internal.
#pragma once

#include <functional>
#include <vector>

#include "Windows/WinTypes.h"

namespace Platform {
namespace win {

// Lines of a message box's text, width giving a character's width in pixels: broken at blanks so
// that a line stays within softW where it can; a word wider than that gets a line of its own up to
// hardW (the screen's room), and only a word wider than hardW is cut. \n, \r\n and \r end a line, a
// tab is four blanks, other control characters are blanks; blanks at a break are dropped.
std::vector<std::vector<WCHAR>> WrapMessageText(const std::vector<WCHAR>& text, const std::function<int(WCHAR)>& width,
                                                int softW, int hardW);

}  // namespace win
}  // namespace Platform
