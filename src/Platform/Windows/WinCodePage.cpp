/*
 * Converts text between UTF-16 code units, UTF-8 and the single-byte pages 1251 and 1252. Both
 * Windows-style functions resolve the page, check arguments and flags, convert the whole text into
 * a temporary buffer, and then return its size or copy what fits. AnsiToUtf8 and Utf8 share the
 * same tables and encoder but replace bad units instead of failing. The shared state is the ANSI
 * page, which SetAnsiCodePage changes and Resolve reads on each conversion that names it.
 */
#include "Windows/WinCodePage.h"

#include "Windows/AnsiCodePage.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Windows/Utf8.h"

namespace {

// Bytes 0x80..0xFF of code page 1252. The five bytes the page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 controls of the same number, as Windows maps them.
const uint16_t k1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // F8
};

// Bytes 0x80..0xFF of code page 1251; 0x98, undefined, maps to U+0098.
const uint16_t k1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

const uint32_t kReplacement = 0xFFFD;

enum class Page { kUnsupported, k1251, k1252, kUtf8 };

// Atomic, because one thread may convert while another sets the page.
std::atomic<UINT> g_ansiPage{1252};

// Turns the aliases into a concrete page at the time of the call, so a later change of the ANSI
// page affects only later conversions.
Page Resolve(UINT cp) {
  switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP: return g_ansiPage.load() == 1251 ? Page::k1251 : Page::k1252;
    case 1252: return Page::k1252;
    case 1251: return Page::k1251;
    case CP_UTF8: return Page::kUtf8;
    default: return Page::kUnsupported;
  }
}

// Meant for single-byte pages only: kUtf8 would also get the 1252 table, so callers branch on it
// first.
const uint16_t* TableOf(Page p) { return p == Page::k1251 ? k1251 : k1252; }

// Zero is the failure result of both conversion functions, so they can return this call directly.
int Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// Decodes UTF-8 to UTF-16 code units. Returns false on the first bad sequence when `strict`.
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, std::vector<WCHAR>& out) {
  size_t i = 0;
  // Splits a character above U+FFFF into two units: U+1F600 less 0x10000 is 0xF600, whose upper
  // ten bits give 0xD83D and lower ten 0xDE00.
  auto put = [&](uint32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(cp));
    }
  };
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<WCHAR>(c));
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 could only start overlong forms, and 80 to BF cannot lead a sequence; both reach
    // the last branch with F5 and above.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;       // no overlong forms
      if (c == 0xED) hi = 0x9F;       // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
    } else {
      if (strict) return false;
      put(kReplacement);
      ++i;
      continue;
    }
    // Counts the bytes accepted so far, lead byte included, so after a failure it is the length of
    // the valid prefix.
    size_t j = 1;
    bool ok = true;
    for (; j < static_cast<size_t>(len); ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      unsigned char b = s[i + j];
      unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      // One replacement for the maximal valid prefix; the offending byte starts afresh.
      if (strict) return false;
      put(kReplacement);
      // For E2 82 41, j stops at 2, so both bytes give one replacement and 41 is then read as 'A'.
      // Since j is at least 1, the loop moves on even after a bad lead byte.
      i += j;
      continue;
    }
    put(cp);
    i += static_cast<size_t>(len);
  }
  return true;
}

// Appends one character in one to four bytes; U+20AC becomes E2 82 AC. It does not check for
// surrogates or values above U+10FFFF, which EncodeUtf8String replaces or refuses beforehand.
void EncodeUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Joins surrogate pairs and encodes the rest unit by unit. When strict, it stops at the first bad
// unit, and `out` then holds the text before it.
bool EncodeUtf8String(const WCHAR* s, size_t n, bool strict, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = static_cast<uint32_t>(s[i]);
    // A high surrogate in the last place has no partner to read and falls through to the check for
    // lone ones.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t t = static_cast<uint32_t>(s[i + 1]);
      if (t >= 0xDC00 && t <= 0xDFFF) {
        // Reverses the split made in DecodeUtf8: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200,
        // which is U+1F600.
        EncodeUtf8(0x10000 + ((u - 0xD800) << 10) + (t - 0xDC00), out);
        // Skips the low half; the loop's own step skips the high one.
        ++i;
        continue;
      }
    }
    // Values from 0x10000 to 0x10FFFF pass, since a 32-bit WCHAR may hold a whole character.
    if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
      if (strict) return false;
      u = kReplacement;
    }
    EncodeUtf8(u, out);
  }
  return true;
}

// Byte of a single-byte page for a code unit; -1 when the page lacks it.
int ToSingleByte(const uint16_t* table, uint32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  // The index in the table is the byte less 0x80: under 1252, U+20AC is found at 0 and gives 0x80.
  for (int i = 0; i < 128; ++i) {
    if (table[i] == u) return 0x80 + i;
  }
  return -1;
}

}  // namespace

UINT GetACP() { return g_ansiPage.load(); }

void SetAnsiCodePage(UINT codePage) {
  // Other page numbers are ignored and the current page stays, so Resolve has to tell only these
  // two apart.
  if (codePage == 1251 || codePage == 1252) g_ansiPage.store(codePage);
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  Page page = Resolve(CodePage);
  if (page == Page::kUnsupported) return Fail(ERROR_INVALID_PARAMETER);
  // A length of -1 is the one negative value with a meaning. Converting a buffer onto itself is
  // refused, as the two unit sizes differ.
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (!lpWideCharStr && cchWideChar > 0) ||
      (lpWideCharStr && static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (page == Page::kUtf8) {
    // The permitted flags depend on the page: MB_PRECOMPOSED is refused for UTF-8, while the
    // single-byte pages accept it without effect.
    if (dwFlags & ~MB_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
  } else if ((dwFlags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  // With -1 the terminating NUL is converted and counted, so "abc" gives 4; with an explicit
  // length no NUL is added.
  size_t n = cbMultiByte == -1 ? std::char_traits<char>::length(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  std::vector<WCHAR> out;
  out.reserve(n);
  if (page == Page::kUtf8) {
    if (!DecodeUtf8(s, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, out)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  } else {
    const uint16_t* table = TableOf(page);
    // The tables cover all upper bytes, so MB_ERR_INVALID_CHARS finds nothing to refuse here.
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<WCHAR>(s[i] < 0x80 ? s[i] : table[s[i] - 0x80]));
  }
  if (cchWideChar == 0) return static_cast<int>(out.size());
  // A buffer that is too small is still filled: "abc" into two units leaves 'a' and 'b' without a
  // NUL, and the call fails.
  size_t fit = std::min(out.size(), static_cast<size_t>(cchWideChar));
  for (size_t i = 0; i < fit; ++i) lpWideCharStr[i] = out[i];
  if (out.size() > fit) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  Page page = Resolve(CodePage);
  if (page == Page::kUnsupported) return Fail(ERROR_INVALID_PARAMETER);
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (!lpMultiByteStr && cbMultiByte > 0) ||
      (lpMultiByteStr && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  size_t n = cchWideChar == -1 ? std::char_traits<wchar_t>::length(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  std::string out;
  out.reserve(n);
  if (page == Page::kUtf8) {
    if (dwFlags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
    if (lpDefaultChar || lpUsedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
    if (!EncodeUtf8String(lpWideCharStr, n, (dwFlags & WC_ERR_INVALID_CHARS) != 0, out)) {
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
  } else {
    const DWORD allowed = WC_NO_BEST_FIT_CHARS | WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR;
    if (dwFlags & ~allowed) return Fail(ERROR_INVALID_FLAGS);
    const uint16_t* table = TableOf(page);
    // Only the first byte of the default is used, which keeps one output byte per input unit.
    const char dflt = lpDefaultChar ? lpDefaultChar[0] : '?';
    bool used = false;
    for (size_t i = 0; i < n; ++i) {
      int b = ToSingleByte(table, static_cast<uint32_t>(lpWideCharStr[i]));
      if (b < 0) {
        out += dflt;
        used = true;
      } else {
        out += static_cast<char>(b);
      }
    }
    // Set before the size is looked at, so a size query or a buffer that is too small reports it
    // too.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? TRUE : FALSE;
  }
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  size_t fit = std::min(out.size(), static_cast<size_t>(cbMultiByte));
  for (size_t i = 0; i < fit; ++i) lpMultiByteStr[i] = out[i];
  // The cut goes by bytes, not characters: U+20AC into two bytes leaves E2 82 there before the
  // call fails.
  if (out.size() > fit) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<int>(out.size());
}

namespace Platform {

std::string AnsiToUtf8(const std::string& text) {
  std::vector<WCHAR> wide;
  std::string out;
  // Resolved once, so a page change on another thread cannot split a text between two tables.
  const Page page = Resolve(CP_ACP);
  // Goes through UTF-16 units: under 1252, byte 0x80 becomes U+20AC and is then encoded as E2 82
  // AC.
  for (unsigned char c : text) wide.push_back(c < 0x80 ? c : TableOf(page)[c - 0x80]);
  EncodeUtf8String(wide.data(), wide.size(), false, out);
  return out;
}

std::string Utf8(LPCWSTR text) {
  std::string out;
  if (text) EncodeUtf8String(text, std::char_traits<wchar_t>::length(text), false, out);
  return out;
}

}  // namespace Platform
