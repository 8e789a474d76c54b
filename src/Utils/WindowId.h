// Window ids as screensaver hosts write them.
#pragma once

#include <string>

// A window handle as a screensaver host writes it (an X window id): decimal, or hexadecimal after
// "0x" as X tools print it. 0 when it is no number or too large for an X resource id (29 bits).
unsigned long ParseWindowId(const std::string& text);
