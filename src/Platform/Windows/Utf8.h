// UTF-16 text of the Windows interfaces as the UTF-8 that the Linux libraries under the stand-ins
// take. Kept out of Windows.h: only the platform layer converts for Linux.
#pragma once

#include <string>

#include "Windows/WinTypes.h"

namespace Platform {
// A NUL-terminated text; empty for NULL. A lone surrogate becomes U+FFFD, as WideCharToMultiByte
// (WinCodePage.cpp, which holds this too) makes it without WC_ERR_INVALID_CHARS.
std::string Utf8(LPCWSTR text);
// A text of the ANSI page (GetACP) in UTF-8.
std::string AnsiToUtf8(const std::string& text);
}  // namespace Platform
