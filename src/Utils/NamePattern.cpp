/*
 * Compiles a regular expression into a nondeterministic automaton and tests whole names against it
 * without backtracking. Compile lets the Parser turn the text into a tree of nodes and byte sets,
 * has the Builder make states from that tree, and then records which states lead to each state.
 * Matches follows those reverse links from the name's end to its start. Each look-ahead is an
 * automaton of its own, stored before any that uses it and with the main one last, so walking them
 * in order has every needed result ready.
 */
#include "Utils/NamePattern.h"

#include <cctype>
#include <limits>

namespace NamePattern {
namespace {

// Also serves Walk as the mark of a state not reached yet, since no position in a name is that
// large.
const size_t kUnbounded = std::numeric_limits<size_t>::max();
// Steps of building the automaton (a repeat of an empty group adds no states but takes steps).
const size_t kMaxBuildSteps = 8 * kMaxStates;

// The parameter is unsigned because the character functions are undefined for negative values,
// which plain char can give for bytes above 127.
bool IsWordCharacter(unsigned char c) { return std::isalnum(c) || c == '_'; }

// The pattern's parts as the grammar reads them.
struct Node {
  // The type decides which fields count: set for kSet, assertion for kAssertion, least and most
  // (both inclusive) for kRepeat. Children are indices into the parser's node list, so they stay
  // valid while that list grows.
  enum Type { kSet, kSequence, kAlternatives, kRepeat, kAssertion, kLookAhead, kNotLookAhead } type;
  explicit Node(Type t) : type(t) {}
  int set = -1;
  Pattern::Assertion assertion = Pattern::kLineStart;
  std::vector<int> children;
  size_t least = 1, most = 1;
};

class Parser {
 public:
  Parser(const std::string& text, bool ignoreCase, Pattern* pPattern)
      : m_Text(text), m_bIgnoreCase(ignoreCase), m_Pattern(*pPattern) {}

  // The root node, or -1 when the pattern is malformed.
  int Parse() {
    const int root = Disjunction();
    // A stray closing parenthesis ends the top level without an error: "a)b" stops at position 1
    // of 3 and is refused here.
    if (m_bBad || m_At != m_Text.size()) return -1;
    return root;
  }

  std::vector<Node> m_Nodes;

 private:
  bool AtEnd() const { return m_At >= m_Text.size(); }
  // Past the end this gives a zero byte, which the text may also contain; callers for whom the
  // difference matters ask AtEnd as well.
  char Peek(size_t ahead = 0) const { return m_At + ahead < m_Text.size() ? m_Text[m_At + ahead] : '\0'; }
  // The flag is never cleared, so the enclosing loops stop and the failure travels up through
  // every level.
  int Fail() {
    m_bBad = true;
    return -1;
  }
  int Add(Node node) {
    m_Nodes.push_back(std::move(node));
    return static_cast<int>(m_Nodes.size() - 1);
  }
  int AddSet(std::bitset<256> set, bool negate) {
    // Case is folded before negation. For [^a] the set {a} grows to {a, A} and its complement
    // excludes both; folding the complement instead would bring a back through A.
    if (m_bIgnoreCase) {
      for (int c = 0; c < 256; ++c) {
        if (!set[size_t(c)]) continue;
        set[size_t(std::tolower(c))] = true;
        set[size_t(std::toupper(c))] = true;
      }
    }
    if (negate) set.flip();
    m_Pattern.m_Sets.push_back(set);
    Node node(Node::kSet);
    node.set = static_cast<int>(m_Pattern.m_Sets.size() - 1);
    return Add(node);
  }

  int Disjunction() {
    Node alternatives(Node::kAlternatives);
    alternatives.children.push_back(Alternative());
    while (!m_bBad && Peek() == '|' && !AtEnd()) {
      ++m_At;
      alternatives.children.push_back(Alternative());
    }
    if (m_bBad) return -1;
    return alternatives.children.size() == 1 ? alternatives.children[0] : Add(alternatives);
  }

  int Alternative() {
    // An empty alternative becomes a sequence without children, which matches the empty text, so
    // "a|" accepts both "a" and "".
    Node sequence(Node::kSequence);
    while (!m_bBad && !AtEnd() && Peek() != '|' && Peek() != ')') sequence.children.push_back(Term());
    return m_bBad ? -1 : Add(sequence);
  }

  int Assertion(Pattern::Assertion kind, size_t length) {
    m_At += length;
    Node node(Node::kAssertion);
    node.assertion = kind;
    return Add(node);
  }

  int Term() {
    const char c = Peek();
    int atom = -1;
    // Assertions, like look-aheads below, return without reading a quantifier. In "^*" the star
    // therefore begins the next term and is refused as having nothing to repeat.
    if (c == '^') return Assertion(Pattern::kLineStart, 1);
    if (c == '$') return Assertion(Pattern::kLineEnd, 1);
    if (c == '\\' && Peek(1) == 'b') return Assertion(Pattern::kWordBoundary, 2);
    if (c == '\\' && Peek(1) == 'B') return Assertion(Pattern::kNotWordBoundary, 2);
    if (c == '(') {
      Node::Type type = Node::kSequence;
      size_t skip = 1;
      // Nothing is captured, so "(" and "(?:" build the same node.
      if (Peek(1) == '?') {
        const char kind = Peek(2);
        if (kind == '=') type = Node::kLookAhead;
        else if (kind == '!') type = Node::kNotLookAhead;
        else if (kind != ':') return Fail();
        skip = 3;
      }
      m_At += skip;
      const int inner = Disjunction();
      if (m_bBad || Peek() != ')' || AtEnd()) return Fail();
      ++m_At;
      if (type != Node::kSequence) {
        Node look(type);
        look.children.push_back(inner);
        return Add(look);
      }
      atom = inner;
    } else if (c == '*' || c == '+' || c == '?' || c == '{') {
      return Fail();  // nothing to repeat
    } else if (c == '.') {
      ++m_At;
      std::bitset<256> set;
      set['\n'] = set['\r'] = true;
      atom = AddSet(set, true);
    } else if (c == '[') {
      atom = Class();
    } else if (c == '\\') {
      ++m_At;
      std::bitset<256> set;
      if (!Escape(false, &set)) return Fail();
      atom = AddSet(set, false);
    } else {
      // A lone closing bracket or brace lands here too and stands for itself; an opening brace was
      // refused above.
      ++m_At;
      std::bitset<256> set;
      set[static_cast<unsigned char>(c)] = true;
      atom = AddSet(set, false);
    }
    if (m_bBad) return -1;
    return Quantified(atom);
  }

  bool Number(size_t* pValue) {
    if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
    size_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(Peek()))) {
      // Capping one above kMaxStates keeps long digit strings from overflowing and still leaves a
      // value the Builder rejects as too complex.
      value = std::min<size_t>(value * 10 + size_t(Peek() - '0'), kMaxStates + 1);
      ++m_At;
    }
    *pValue = value;
    return true;
  }

  // The atom with the quantifiers after it (stacked ones repeat the repeat).
  int Quantified(int atom) {
    for (;;) {
      size_t least = 1, most = 1;
      const char c = Peek();
      if (AtEnd()) return atom;
      if (c == '*' || c == '+' || c == '?') {
        least = c == '+' ? 1 : 0;
        most = c == '?' ? 1 : kUnbounded;
        ++m_At;
      } else if (c == '{') {
        ++m_At;
        if (!Number(&least)) return Fail();
        most = least;
        if (Peek() == ',') {
          ++m_At;
          most = kUnbounded;
          // Without digits Number leaves most alone, so "{2,}" stays unbounded, while "{2,5}" gets
          // 5 and "{2}" has most equal to least.
          Number(&most);
        }
        if (Peek() != '}' || AtEnd() || most < least) return Fail();
        ++m_At;
      } else {
        return atom;
      }
      if (Peek() == '?' && !AtEnd()) ++m_At;  // lazy or greedy: the same names match
      Node repeat(Node::kRepeat);
      repeat.children.push_back(atom);
      repeat.least = least;
      repeat.most = most;
      atom = Add(repeat);
    }
  }

  // The escape after a backslash into the set; false when malformed or a back-reference.
  bool Escape(bool inClass, std::bitset<256>* pSet) {
    if (AtEnd()) return false;
    const char c = m_Text[m_At++];
    auto range = [pSet](int from, int to) {
      for (int i = from; i <= to; ++i) (*pSet)[size_t(i)] = true;
    };
    auto hex = [this](size_t digits, int* pValue) {
      int value = 0;
      for (size_t i = 0; i < digits; ++i) {
        // At the end of the text Peek gives a zero byte, which is no hex digit, so a cut-off
        // escape such as "\x4" is refused.
        const char h = Peek();
        if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
        ++m_At;
      }
      *pValue = value;
      return true;
    };
    int value = -1;
    switch (c) {
      case 'd': range('0', '9'); return true;
      // Flipping the set relies on the caller passing it in empty.
      case 'D': range('0', '9'); pSet->flip(); return true;
      case 's':
      case 'S':
        for (int i = 0; i < 256; ++i) (*pSet)[size_t(i)] = std::isspace(i) != 0;
        if (c == 'S') pSet->flip();
        return true;
      case 'w':
      case 'W':
        for (int i = 0; i < 256; ++i) (*pSet)[size_t(i)] = IsWordCharacter(static_cast<unsigned char>(i));
        if (c == 'W') pSet->flip();
        return true;
      case 't': value = '\t'; break;
      case 'n': value = '\n'; break;
      case 'v': value = '\v'; break;
      case 'f': value = '\f'; break;
      case 'r': value = '\r'; break;
      case 'b':
        // Term takes "\b" outside a class as a word boundary before it gets here; inside a class
        // it is the backspace character.
        if (!inClass) return false;
        value = '\b';
        break;
      case 'c':
        if (!std::isalpha(static_cast<unsigned char>(Peek()))) return false;
        // The remainder maps both cases of a letter to its control code: J is 74 and j is 106, and
        // both give 10, the line feed.
        value = m_Text[m_At++] % 32;
        break;
      case 'x':
        if (!hex(2, &value)) return false;
        break;
      case 'u':
        if (!hex(4, &value)) return false;
        if (value > 255) return true;  // no byte of a name
        break;
      case '0':
        if (std::isdigit(static_cast<unsigned char>(Peek()))) return false;
        value = 0;
        break;
      default:
        if (std::isdigit(static_cast<unsigned char>(c))) return false;  // a back-reference
        // A character without a special meaning stands for itself, which is how "\." and "\("
        // work.
        value = static_cast<unsigned char>(c);
        break;
    }
    (*pSet)[size_t(value)] = true;
    return true;
  }

  // One character of a class, or a class escape (then false in *pSingle).
  bool ClassAtom(std::bitset<256>* pSet, bool* pSingle, int* pChar) {
    std::bitset<256> set;
    // Class has made sure that a character is left before either call.
    const char c = m_Text[m_At];
    if (c == '\\') {
      ++m_At;
      if (!Escape(true, &set)) return false;
    } else {
      ++m_At;
      set[static_cast<unsigned char>(c)] = true;
    }
    *pSingle = set.count() == 1;
    // A set with one bit counts as a character however it was written, so "\x41-Z" runs from 65 to
    // 90. "\d" holds ten characters and cannot bound a range.
    if (*pSingle)
      for (int i = 0; i < 256; ++i)
        if (set[size_t(i)]) *pChar = i;
    *pSet = set;
    return true;
  }

  int Class() {
    ++m_At;
    const bool negate = Peek() == '^' && !AtEnd();
    if (negate) ++m_At;
    std::bitset<256> set;
    for (;;) {
      if (AtEnd()) return Fail();
      // This also applies right after the opening: "[]" is an empty set that matches no character,
      // and "[^]" matches every byte.
      if (Peek() == ']') break;
      std::bitset<256> first;
      bool single = false;
      int from = 0;
      if (!ClassAtom(&first, &single, &from)) return Fail();
      // A hyphen is a range only between two members. In "[a-]" the bracket follows it, so the
      // next round takes it as an ordinary character.
      if (Peek() == '-' && !AtEnd() && m_At + 1 < m_Text.size() && m_Text[m_At + 1] != ']') {
        ++m_At;
        std::bitset<256> second;
        bool singleTo = false;
        int to = 0;
        // Refuses "[z-a]" for its order and "[\d-z]" because its start is not a single character.
        if (!ClassAtom(&second, &singleTo, &to) || !single || !singleTo || to < from) return Fail();
        for (int i = from; i <= to; ++i) set[size_t(i)] = true;
      } else {
        set |= first;
      }
    }
    ++m_At;
    return AddSet(set, negate);
  }

  const std::string& m_Text;
  size_t m_At = 0;
  bool m_bIgnoreCase;
  bool m_bBad = false;
  Pattern& m_Pattern;
};

// Builds the states of the parsed nodes, each node's states ahead of the states that follow it.
class Builder {
 public:
  Builder(const std::vector<Node>& nodes, Pattern* pPattern) : m_Nodes(nodes), m_Pattern(*pPattern) {}
  bool m_bTooComplex = false;

  int State(Pattern::Kind kind, int out0, int out1 = -1) {
    // At the limit no state is made and the successor's index comes back. Callers check the flag
    // before filling in fields, or they would overwrite that successor.
    if (m_Pattern.m_States.size() >= kMaxStates) {
      m_bTooComplex = true;
      return out0;
    }
    Pattern::State state{kind, Pattern::kLineStart, {out0, out1}, -1, -1};
    m_Pattern.m_States.push_back(state);
    return static_cast<int>(m_Pattern.m_States.size() - 1);
  }

  // The start of the node's states, which go on to next.
  int Build(int index, int next) {
    // Counts visits rather than states, because nested repeats of an empty group would otherwise
    // run long without ever reaching the state limit.
    if (++m_nSteps > kMaxBuildSteps) m_bTooComplex = true;
    if (m_bTooComplex) return next;
    const Node& node = m_Nodes[size_t(index)];
    switch (node.type) {
      case Node::kSet: {
        const int s = State(Pattern::kCharacter, next);
        if (!m_bTooComplex) m_Pattern.m_States[size_t(s)].set = node.set;
        return s;
      }
      case Node::kSequence:
        // Built from the last child to the first, because a state needs its successor's index when
        // it is made.
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) next = Build(*it, next);
        return next;
      case Node::kAlternatives: {
        int start = -1;
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
          const int branch = Build(*it, next);
          // For a|b|c this gives a split between b and c, then one between a and that split, so n
          // branches cost n - 1 splits.
          start = start < 0 ? branch : State(Pattern::kSplit, branch, start);
        }
        return start;
      }
      case Node::kRepeat: {
        if (node.least > kMaxStates || (node.most != kUnbounded && node.most > kMaxStates)) {
          m_bTooComplex = true;
          return next;
        }
        int tail = next;
        if (node.most == kUnbounded) {
          // Loop and body need each other's index. The split is made first with an open exit, the
          // body is built to return to it, and the exit is then filled with the body's start.
          const int loop = State(Pattern::kSplit, -1, next);
          if (m_bTooComplex) return next;
          const int body = Build(node.children[0], loop);
          m_Pattern.m_States[size_t(loop)].out[0] = body;
          tail = loop;
        } else {
          // Adds the optional copies, each with a split that can leave straight for next. For
          // a{2,4} that is two splits and two copies; the loop below puts the two required copies
          // in front, six states in all.
          for (size_t k = node.least; k < node.most && !m_bTooComplex; ++k)
            tail = State(Pattern::kSplit, Build(node.children[0], tail), next);
        }
        for (size_t k = 0; k < node.least && !m_bTooComplex; ++k) tail = Build(node.children[0], tail);
        return tail;
      }
      case Node::kAssertion: {
        const int s = State(Pattern::kAssertion, next);
        if (!m_bTooComplex) m_Pattern.m_States[size_t(s)].assertion = node.assertion;
        return s;
      }
      case Node::kLookAhead:
      case Node::kNotLookAhead: {
        // The look-ahead ends in a state of its own, apart from the surrounding path. That path
        // gets only the assertion state made below, which takes no character and names the
        // automaton by index.
        const int end = State(Pattern::kEnd, -1);
        const int start = Build(node.children[0], end);
        if (m_bTooComplex) return next;
        m_Pattern.m_Automata.push_back({start, end});
        const int s = State(Pattern::kAssertion, next);
        if (m_bTooComplex) return next;
        m_Pattern.m_States[size_t(s)].assertion = node.type == Node::kLookAhead ? Pattern::kLookAhead : Pattern::kNotLookAhead;
        m_Pattern.m_States[size_t(s)].look = static_cast<int>(m_Pattern.m_Automata.size() - 1);
        return s;
      }
    }
    return next;
  }

 private:
  const std::vector<Node>& m_Nodes;
  Pattern& m_Pattern;
  size_t m_nSteps = 0;
};

// For every position of the name, whether the automaton matches from there to its end state:
// at the name's end only, or anywhere after (a look-ahead).
std::vector<char> Walk(const Pattern& p, const Pattern::Automaton& a, const std::string& name,
                       const std::vector<std::vector<char>>& looks, bool toAnyEnd) {
  // Goes backwards, so one pass answers for all starting positions. For "ab*" on "abb", the end
  // and the loop's split are reached at 3, b carries to 2 and then 1, and a carries to 0, where
  // the start state makes matches[0] true.
  const size_t n = name.size();
  std::vector<char> matches(n + 1, 0);
  // Comparing a stamp with the current position shows whether a state is in the present set, so
  // nothing has to be cleared between positions.
  std::vector<size_t> stamp(p.m_States.size(), kUnbounded);  // the position a state was reached at
  std::vector<int> reached, carried;
  // The position after the last character counts as no word character, so "ab" has boundaries at 0
  // and 2 and an empty name has none.
  auto word = [&name, n](size_t i) { return i < n && IsWordCharacter(static_cast<unsigned char>(name[i])); };
  auto holds = [&](const Pattern::State& s, size_t k) {
    switch (s.assertion) {
      case Pattern::kLineStart: return k == 0;
      case Pattern::kLineEnd: return k == n;
      case Pattern::kWordBoundary: return (k > 0 && word(k - 1)) != word(k);
      case Pattern::kNotWordBoundary: return (k > 0 && word(k - 1)) == word(k);
      case Pattern::kLookAhead: return looks[size_t(s.look)][k] != 0;
      case Pattern::kNotLookAhead: return looks[size_t(s.look)][k] == 0;
    }
    return false;
  };
  for (size_t k = n + 1; k-- > 0;) {
    // The states carried over the last character become the present set; at the name's end both
    // lists are still empty.
    reached.swap(carried);
    carried.clear();
    // A look-ahead may stop anywhere, so its end state is seeded at every position; the main
    // automaton gets it at the name's end only.
    if ((k == n || toAnyEnd) && stamp[size_t(a.end)] != k) {
      stamp[size_t(a.end)] = k;
      reached.push_back(a.end);
    }
    // The states that reach one of these without taking a character.
    for (size_t i = 0; i < reached.size(); ++i) {
      // The list grows while it is being worked through, so it is read by index; an iterator into
      // it would not survive the growth.
      for (int before : p.m_Before[size_t(reached[i])]) {
        const Pattern::State& s = p.m_States[size_t(before)];
        // Character states need a character and wait for the step below. The stamp test also ends
        // the cycles that repeats such as (a*)* create without taking a character.
        if (s.kind == Pattern::kCharacter || stamp[size_t(before)] == k) continue;
        if (s.kind == Pattern::kAssertion && !holds(s, k)) continue;
        stamp[size_t(before)] = k;
        reached.push_back(before);
      }
    }
    matches[k] = stamp[size_t(a.start)] == k;
    if (k == 0) break;
    // The states that take the character before this position into one of these.
    const unsigned char c = static_cast<unsigned char>(name[k - 1]);
    for (int q : reached) {
      for (int before : p.m_Before[size_t(q)]) {
        const Pattern::State& s = p.m_States[size_t(before)];
        // Stamping with k - 1 marks the state for the coming position and keeps it from being
        // carried twice when several links lead to it.
        if (s.kind != Pattern::kCharacter || stamp[size_t(before)] == k - 1 || !p.m_Sets[size_t(s.set)][c]) continue;
        stamp[size_t(before)] = k - 1;
        carried.push_back(before);
      }
    }
  }
  return matches;
}

}  // namespace

bool Compile(const std::string& pattern, bool ignoreCase, Pattern* pPattern, std::string* pWhy) {
  *pPattern = Pattern();
  // The reason stays empty for a malformed pattern and is filled only when a limit is exceeded.
  pWhy->clear();
  // Parser and Builder recurse once per nested group, so the length limit also bounds the depth of
  // their recursion.
  if (pattern.size() > kMaxPatternLength) {
    *pWhy = "longer than " + std::to_string(kMaxPatternLength) + " characters";
    return false;
  }
  Parser parser(pattern, ignoreCase, pPattern);
  const int root = parser.Parse();
  if (root < 0) {
    *pPattern = Pattern();
    return false;
  }
  // The builder refers to the parser's nodes, so the parser must outlive it.
  Builder builder(parser.m_Nodes, pPattern);
  const int end = builder.State(Pattern::kEnd, -1);
  const int start = builder.Build(root, end);
  if (builder.m_bTooComplex) {
    *pPattern = Pattern();
    *pWhy = "too complex";
    return false;
  }
  // Added after building, when the look-aheads are already in the list, because Matches takes the
  // last entry as the main automaton.
  pPattern->m_Automata.push_back({start, end});
  pPattern->m_Before.assign(pPattern->m_States.size(), {});
  for (size_t i = 0; i < pPattern->m_States.size(); ++i)
    for (int out : pPattern->m_States[i].out)
      if (out >= 0) pPattern->m_Before[size_t(out)].push_back(static_cast<int>(i));
  return true;
}

bool Matches(const std::string& name, const Pattern& pattern) {
  // A pattern that failed to compile was reset and has no automata, so it matches nothing. Names
  // over the limit do not match either, not even with ".*".
  if (name.size() > kMaxNameLength || pattern.m_Automata.empty()) return false;
  std::vector<std::vector<char>> looks;
  for (size_t i = 0; i + 1 < pattern.m_Automata.size(); ++i)
    looks.push_back(Walk(pattern, pattern.m_Automata[i], name, looks, true));
  // Only position 0 counts, and this walk ends at the name's end, so the pattern must cover the
  // whole name: "b" does not match "abc".
  return Walk(pattern, pattern.m_Automata.back(), name, looks, false)[0] != 0;
}

std::string Refusal(const std::string& pattern, const std::string& why) {
  // Long patterns are cut after 100 bytes to keep the message short.
  std::string text = "\"" + (pattern.size() <= 100 ? pattern : pattern.substr(0, 100) + "...") + "\"";
  return why.empty() ? text : text + " (" + why + ")";
}

}  // namespace NamePattern
