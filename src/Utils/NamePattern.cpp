#include "Utils/NamePattern.h"

#include <algorithm>
#include <vector>

namespace NamePattern {
namespace {

size_t Add(size_t a, size_t b) { return a > kMaxStates || b > kMaxStates ? kMaxStates + 1 : a + b; }
size_t Times(size_t a, size_t k) { return k != 0 && a > (kMaxStates + 1) / k ? kMaxStates + 1 : a * k; }

// An upper estimate of the automaton's states: every atom one or two, every group, operator
// and alternative a couple more, a counted repeat its operand as often as its largest count.
size_t EstimatedStates(const std::string& p) {
  std::vector<size_t> total{0};  // per open group: its states so far
  std::vector<size_t> last{0};   // per open group: the states of its last atom
  for (size_t i = 0; i < p.size(); ++i) {
    size_t atom = 1;
    const char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') j += p[j] == '\\' ? 2 : 1;
      i = j;
    } else if (c == '(') {
      total.push_back(2);
      last.push_back(0);
      continue;
    } else if (c == ')' && total.size() > 1) {
      atom = Add(total.back(), 2);
      total.pop_back();
      last.pop_back();
    } else if (c == '*' || c == '+' || c == '?') {
      total.back() = Add(total.back(), 2);
      continue;
    } else if (c == '|') {
      total.back() = Add(total.back(), 2);
      last.back() = 0;
      continue;
    } else if (c == '{') {
      size_t j = i + 1;
      size_t low = 0, high = 0;
      bool digits = false, comma = false, highDigits = false;
      for (; j < p.size() && p[j] >= '0' && p[j] <= '9'; ++j, digits = true) low = std::min<size_t>(low * 10 + size_t(p[j] - '0'), kMaxStates + 1);
      if (j < p.size() && p[j] == ',') {
        comma = true;
        for (++j; j < p.size() && p[j] >= '0' && p[j] <= '9'; ++j, highDigits = true)
          high = std::min<size_t>(high * 10 + size_t(p[j] - '0'), kMaxStates + 1);
      }
      if (digits && j < p.size() && p[j] == '}') {
        const size_t copies = comma ? (highDigits ? std::max(low, high) : low + 1) : low;
        total.back() = Add(total.back(), Add(Times(last.back(), copies), Times(2, copies + 1)));
        i = j;
        continue;
      }
    }
    total.back() = Add(total.back(), atom);
    last.back() = atom;
  }
  size_t states = 0;
  for (size_t t : total) states = Add(states, t);
  return states;
}

}  // namespace

bool Compile(const std::string& pattern, bool ignoreCase, std::regex* pRe, std::string* pWhy) {
  if (pattern.size() > kMaxPatternLength) {
    *pWhy = "longer than " + std::to_string(kMaxPatternLength) + " characters";
    return false;
  }
  if (EstimatedStates(pattern) > kMaxStates) {
    *pWhy = "too complex";
    return false;
  }
  // Only whether a name matches counts: no group captures, so a step copies no captures.
  auto flags = std::regex::ECMAScript | std::regex::nosubs | std::regex_constants::__polynomial;
  if (ignoreCase) flags |= std::regex::icase;
  try {
    pRe->assign(pattern, flags);
  } catch (const std::regex_error&) {
    pWhy->clear();
    return false;
  }
  return true;
}

bool Matches(const std::string& name, const std::regex& re) {
  if (name.size() > kMaxNameLength) return false;
  try {
    return std::regex_match(name, re);
  } catch (const std::regex_error&) {
    return false;
  }
}

std::string Refusal(const std::string& pattern, const std::string& why) {
  std::string text = "\"" + (pattern.size() <= 100 ? pattern : pattern.substr(0, 100) + "...") + "\"";
  return why.empty() ? text : text + " (" + why + ")";
}

}  // namespace NamePattern
