// Patterns that scripts and lists choose (ECMAScript grammar, matching whole names), matched
// by our own automaton with bounded work: a pattern compiles to at most kMaxStates states, and
// a name is matched by one walk over it from its end to its start that keeps the set of states
// that can still reach the pattern's end (time linear in the name times the states, no
// recursion along the name). Look-ahead assertions are walked the same way first, once per
// name, so nested ones cost no more. Back-references are refused.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace NamePattern {

const size_t kMaxPatternLength = 512;
// Automaton states (a counted repeat copies its operand).
const size_t kMaxStates = 2000;
// Longer names match no pattern.
const size_t kMaxNameLength = 1024;

class Pattern {
 public:
  enum Kind : uint8_t { kCharacter, kSplit, kEmpty, kAssertion, kEnd };
  enum Assertion : uint8_t { kLineStart, kLineEnd, kWordBoundary, kNotWordBoundary, kLookAhead, kNotLookAhead };
  struct State {
    Kind kind;
    Assertion assertion;
    int out[2];
    int set;   // kCharacter: its characters
    int look;  // kLookAhead, kNotLookAhead: the look-ahead's automaton
  };
  struct Automaton {
    int start;
    int end;
  };

  std::vector<State> m_States;
  std::vector<std::bitset<256>> m_Sets;
  // The look-ahead automata, inner ones before the ones that hold them; the whole pattern last.
  std::vector<Automaton> m_Automata;
  std::vector<std::vector<int>> m_Before;  // per state: the states with an edge into it
};

// Compiles a pattern; false when it is malformed or beyond the bounds (then with the bound in
// the reason, else an empty one).
bool Compile(const std::string& pattern, bool ignoreCase, Pattern* pPattern, std::string* pWhy);
// Whether the whole name matches a pattern that Compile made.
bool Matches(const std::string& name, const Pattern& pattern);
// The refused pattern as a log line shows it: quoted, cut after a hundred characters, with the
// reason after it.
std::string Refusal(const std::string& pattern, const std::string& why);

}  // namespace NamePattern
