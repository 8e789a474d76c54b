// No Win32 counterpart: the ANSI page of a system in the user's language.
#pragma once

#include "Windows/WinTypes.h"

// The ANSI page (GetACP, and CP_ACP and CP_THREAD_ACP in the conversions) is 1252 unless this
// chose 1251 (Cyrillic), as the programs do with their language; the stand-ins take every "A"
// text in it where they hand it to a UTF-8 interface (stderr, X window titles, the tray). Other
// pages are ignored.
void SetAnsiCodePage(UINT codePage);
