#include "Utils/FormatString.h"

#include <cstdio>
#include <vector>

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = FormatStringV(format, args);
  va_end(args);
  return result;
}

std::string FormatStringV(const char* format, va_list args) {
  if (!format) return std::string();
  // Most texts fit the stack buffer; longer ones (long paths, long messages) are formatted again
  // at their exact size rather than dropped.
  char small[4096];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_copy(copy, args);
  int m = std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  if (m != n) return std::string();
  return std::string(big.data(), static_cast<size_t>(n));
}
