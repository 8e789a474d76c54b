// Windows command lines: splitting into an argument vector and quoting arguments. Platform-internal.
#pragma once

#include <string>
#include <vector>

namespace Platform {

// The documented CommandLineToArgvW rules. The program name (first token) runs from an opening
// quote to the next quote (and ends there), else to white space; it takes no backslash escapes. In the
// arguments, 2n backslashes before a quote give n backslashes and the quote opens or closes a
// quoted part; 2n+1 backslashes before a quote give n backslashes and a literal quote; other
// backslashes are literal; "" inside a quoted part is a literal quote (the quoted part goes on).
// Leading white space is skipped.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& arg);

// The program path in quotes, then every argument quoted as needed, separated by spaces.
std::string JoinCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace Platform
