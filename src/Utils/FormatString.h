// printf-style formatting into a std::string.
#pragma once

#include <cstdarg>
#include <string>

// The whole formatted text, however long; an empty string when formatting fails.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);
