// Patterns that scripts and lists choose (ECMAScript, whole names), matched with a bound on the
// work: libstdc++ compiles and matches by recursion, so a long or deeply nested pattern, a
// pattern that expands to a huge automaton, or a long name would otherwise overflow the stack,
// and backtracking could take exponential time. Patterns match by the automaton's breadth-first
// walk (time linear in the name, no recursion along it); back-references are refused.
#pragma once

#include <regex>
#include <string>

namespace NamePattern {

const size_t kMaxPatternLength = 512;
// Automaton states, as far as the pattern's text tells (a counted repeat copies its operand).
const size_t kMaxStates = 2000;
// Longer names match no pattern.
const size_t kMaxNameLength = 1024;

// Compiles a pattern; false when it is malformed or beyond the bounds (then with the bound in
// the reason, else an empty one).
bool Compile(const std::string& pattern, bool ignoreCase, std::regex* pRe, std::string* pWhy);
// Whether the whole name matches a pattern that Compile made.
bool Matches(const std::string& name, const std::regex& re);
// The refused pattern as a log line shows it: quoted, cut after a hundred characters, with the
// reason after it.
std::string Refusal(const std::string& pattern, const std::string& why);

}  // namespace NamePattern
