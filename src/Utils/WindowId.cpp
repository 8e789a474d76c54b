/*
 * Checks every character before converting, since strtoull alone would also take leading blanks, a
 * sign or trailing text.
 */
#include "Utils/WindowId.h"

#include <cstdlib>

unsigned long ParseWindowId(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Ten hexadecimal digits are 40 bits, so the conversion cannot overflow.
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return 0;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  return (v >> 29) == 0 ? static_cast<unsigned long>(v) : 0;  // X resource ids have 29 bits
}
