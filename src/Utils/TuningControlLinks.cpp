// Parameter links (functions over one to five tuning values) and name aliases.
#include "Utils/TuningControl.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "Utils/CLogFile.h"

// Reading a value for a link also revives its leaf and marks the first value as bound. The leaf
// must hold at least one value, as front() on an empty vector is undefined.
float TuningControl::ReadLinkValue(const std::string& name) {
  CLeaf* pLeaf = GetLeaf(name);
  pLeaf->m_Info.m_bDeleted = false;
  CValue& first = pLeaf->m_Values.front();
  first.m_bBound = true;
  return first.m_fCurrent;
}

template <typename F, size_t N>
void TuningControl::EnterLink(std::multimap<std::string, CLink<F, N>>& table, const std::array<std::string, N>& names,
                              F fn) {
  if (!fn) {
    g_Log.Printf("Error at function TuningControl::AddParameterLink empty function for \"%s\".\n", names[0].c_str());
    return;
  }
  CLink<F, N> link{fn, names};
  // A copy is stored under each name, so a change to any one of them finds the link by key. It
  // then runs once at once, which also revives and binds its leaves.
  for (const std::string& name : names) table.emplace(name, link);
  RunLink(link);
}

template <typename F, size_t N>
void TuningControl::RunLink(const CLink<F, N>& link) {
  // The last name first: that order decides in which order missing leaves are created.
  std::array<float, N> values;
  // The test comes before the decrement, so the unsigned index stops at 0 without wrapping: for N
  // = 3 it takes 2, 1, 0. Each value still lands in its own argument position.
  for (size_t i = N; i-- > 0;) values[i] = ReadLinkValue(link.m_Names[i]);
  std::apply(link.m_Function, values);
}

void TuningControl::AddParameterLink(const std::string& n1, LinkFunction1 fn) {
  EnterLink<LinkFunction1, 1>(m_Links1, {n1}, std::move(fn));
}

void TuningControl::AddParameterLink(const std::string& n1, const std::string& n2, LinkFunction2 fn) {
  EnterLink<LinkFunction2, 2>(m_Links2, {n1, n2}, std::move(fn));
}

void TuningControl::AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                                     LinkFunction3 fn) {
  EnterLink<LinkFunction3, 3>(m_Links3, {n1, n2, n3}, std::move(fn));
}

void TuningControl::AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                                     const std::string& n4, LinkFunction4 fn) {
  EnterLink<LinkFunction4, 4>(m_Links4, {n1, n2, n3, n4}, std::move(fn));
}

void TuningControl::AddParameterLink(const std::string& n1, const std::string& n2, const std::string& n3,
                                     const std::string& n4, const std::string& n5, LinkFunction5 fn) {
  EnterLink<LinkFunction5, 5>(m_Links5, {n1, n2, n3, n4, n5}, std::move(fn));
}

namespace {

// The entries are copied before any runs: a link function may register further links.
template <typename Table>
std::vector<typename Table::mapped_type> EntriesOf(const Table& table) {
  std::vector<typename Table::mapped_type> entries;
  for (const auto& entry : table) entries.push_back(entry.second);
  return entries;
}

template <typename Table>
std::vector<typename Table::mapped_type> EntriesUnder(const Table& table, const std::string& name) {
  std::vector<typename Table::mapped_type> entries;
  auto range = table.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) entries.push_back(it->second);
  return entries;
}

// Every entry of a link that names the value: a link is entered under each of its names.
template <typename Table>
void EraseLinksNaming(Table& table, const std::string& name) {
  // The whole table is scanned because a link over a and b also has an entry under b, which
  // erasing by the key a would leave behind.
  for (auto it = table.begin(); it != table.end();) {
    const auto& names = it->second.m_Names;
    if (std::find(names.begin(), names.end(), name) != names.end())
      it = table.erase(it);
    else
      ++it;
  }
}

}  // namespace

void TuningControl::RemoveParameterLinks(const std::string& name) {
  EraseLinksNaming(m_Links1, name);
  EraseLinksNaming(m_Links2, name);
  EraseLinksNaming(m_Links3, name);
  EraseLinksNaming(m_Links4, name);
  EraseLinksNaming(m_Links5, name);
}

// A link over three names has three entries and so runs three times in one pass. Each table is
// copied only when its turn comes, so links registered by an earlier table's functions are
// included.
void TuningControl::UpdateAllParameterLinks() {
  for (const auto& link : EntriesOf(m_Links1)) RunLink(link);
  for (const auto& link : EntriesOf(m_Links2)) RunLink(link);
  for (const auto& link : EntriesOf(m_Links3)) RunLink(link);
  for (const auto& link : EntriesOf(m_Links4)) RunLink(link);
  for (const auto& link : EntriesOf(m_Links5)) RunLink(link);
}

void TuningControl::UpdateParameterLinks(const std::string& name) {
  for (const auto& link : EntriesUnder(m_Links1, name)) RunLink(link);
  for (const auto& link : EntriesUnder(m_Links2, name)) RunLink(link);
  for (const auto& link : EntriesUnder(m_Links3, name)) RunLink(link);
  for (const auto& link : EntriesUnder(m_Links4, name)) RunLink(link);
  for (const auto& link : EntriesUnder(m_Links5, name)) RunLink(link);
}

// The new alias joins the end of the list, then the names in the one-name table are resolved
// again. ResolveAlias takes the first match, so an older alias wins over this one. A bad
// expression throws before anything is stored, and the list stays as it was.
void TuningControl::AddAlias(const std::string& expression, const std::string& replacement) {
  try {
    m_Aliases.emplace_back(std::regex(expression, std::regex::ECMAScript), replacement);
  } catch (const std::regex_error& e) {
    g_Log.Printf("Error at function TuningControl::AddAlias bad expression \"%s\": %s.\n", expression.c_str(),
                 e.what());
    return;
  }

  // The moves are gathered first, because the loop below inserts into and erases from the table
  // walked here.
  std::vector<std::pair<std::string, std::string>> moves;
  std::set<std::string> newNames;
  for (const auto& entry : m_Links1) {
    std::string resolved = ResolveAlias(entry.first);
    if (resolved.empty()) continue;
    moves.emplace_back(entry.first, resolved);
    newNames.insert(resolved);
  }

  for (const auto& move : moves) {
    // A name that resolves to itself stays: moving it would drop its links.
    if (move.first == move.second) continue;
    for (auto link : EntriesUnder(m_Links1, move.first)) {
      // The stored name must change along with the key, since RunLink reads its values through
      // m_Names.
      link.m_Names[0] = move.second;
      m_Links1.emplace(move.second, link);
    }
    m_Links1.erase(move.first);
    GetLeaf(move.first)->Delete();
  }

  // The set holds each target once, however many links moved to it. A target without a value
  // starts at 0 before the links under it run.
  for (const std::string& name : newNames) {
    if (!HasValue(name)) {
      CLeaf* pLeaf = GetLeaf(name);
      pLeaf->m_Info.m_bDeleted = false;
      pLeaf->m_Values.front().m_bBound = true;
      pLeaf->m_Values.front().m_fCurrent = 0.0f;
    }
    ReadLinkValue(name);
    UpdateParameterLinks(name);
  }
}

// The first alias that matches the whole name builds the result; an empty string means no alias
// applied. In the replacement, & is the whole match and a backslash with one digit is that group.
// With expression (.*)_old and replacement new.\1, speed_old becomes new.speed.
std::string TuningControl::ResolveAlias(const std::string& name) const {
  for (const auto& alias : m_Aliases) {
    std::smatch match;
    if (!std::regex_match(name, match, alias.first)) continue;
    const std::string& r = alias.second;
    std::string out;
    for (size_t i = 0; i < r.size(); ++i) {
      char c = r[i];
      if (c == '&') {
        out += match.str(0);
      } else if (c == '\\') {
        if (i + 1 >= r.size()) break;
        char next = r[++i];
        // Just one digit is read, so \10 is group 1 followed by a 0. A group the expression lacks
        // adds nothing.
        if (next >= '0' && next <= '9') {
          size_t n = static_cast<size_t>(next - '0');
          if (n < match.size()) out += match.str(n);
        } else {
          // A backslash before another character yields that character, so \& gives a plain
          // ampersand.
          out += next;
        }
      } else {
        out += c;
      }
    }
    return out;
  }
  return std::string();
}
