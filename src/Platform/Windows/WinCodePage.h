// Code-page conversion for the pages the programs name: the ANSI page (1252), 1251, 1252, UTF-8.
//
// WCHAR is wchar_t, which is 32 bits wide on Linux (16 on Windows). Each WCHAR still holds one UTF-16
// code unit: characters above U+FFFF become surrogate pairs, so counts match Windows. Input WCHARs above
// U+FFFF (native Linux wide strings) are accepted by the UTF-8 conversion as whole characters.
#pragma once

#include "Windows/WinTypes.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u
#define MB_PRECOMPOSED 0x1u
#define MB_COMPOSITE 0x2u
#define MB_USEGLYPHCHARS 0x4u
#define MB_ERR_INVALID_CHARS 0x8u
#define WC_DISCARDNS 0x10u
#define WC_SEPCHARS 0x20u
#define WC_DEFAULTCHAR 0x40u
#define WC_ERR_INVALID_CHARS 0x80u
#define WC_COMPOSITECHECK 0x200u
#define WC_NO_BEST_FIT_CHARS 0x400u
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

// The ANSI page: 1252 unless SetAnsiCodePage (AnsiCodePage.h) chose 1251; CP_ACP and CP_THREAD_ACP
// convert as it.
UINT GetACP();
// Pages 1251, 1252 (and CP_ACP, CP_THREAD_ACP) and CP_UTF8; others (CP_OEMCP included) fail with
// ERROR_INVALID_PARAMETER. cbMultiByte -1: up to and with the NUL; cchWideChar 0: the size needed. The few
// bytes a page leaves undefined map to the C1 controls of the same number, as on Windows. Invalid UTF-8
// gives U+FFFD per maximal bad sequence, or ERROR_NO_UNICODE_TRANSLATION with MB_ERR_INVALID_CHARS.
// MB_COMPOSITE and MB_USEGLYPHCHARS are not supported (ERROR_INVALID_FLAGS).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// Characters a single-byte page lacks become lpDefaultChar[0] (or '?') and set *lpUsedDefaultChar;
// no best-fit mapping is made (always as with WC_NO_BEST_FIT_CHARS), and a surrogate pair gives two
// default characters. For CP_UTF8, lpDefaultChar and lpUsedDefaultChar must be NULL; a lone surrogate
// becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under WC_ERR_INVALID_CHARS.
// cchWideChar -1: up to and with the NUL; cbMultiByte 0: the size needed.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
