// A random choice that prefers the least-used items: each Select takes one at random among the
// items chosen least often so far, other than the current one and the excluded ones.
#pragma once

#include <algorithm>
#include <climits>
#include <vector>

#include "Windows/WinCrt.h"

template <class T>
class CRandomSelector {
 public:
  void Add(const T& item) {
    m_Items.push_back(item);
    m_Usage.push_back(0);
    m_nCurrent = -1;
  }

  // The indices of the lowest usage among those neither excluded nor current, ascending; the
  // current index alone when there are none (nothing when there is no current one either). The
  // list is shared by every selector of the item type and valid until the next call.
  const std::vector<int>& GetLeastUsedCandidates() {
    static std::vector<int> candidates;
    m_Excluded.push_back(m_nCurrent);
    candidates.clear();
    int lowest = INT_MAX;
    for (int i = 0; i < int(m_Usage.size()); ++i) {
      if (std::find(m_Excluded.begin(), m_Excluded.end(), i) != m_Excluded.end()) continue;
      if (m_Usage[size_t(i)] < lowest) {
        lowest = m_Usage[size_t(i)];
        candidates.clear();
      }
      if (m_Usage[size_t(i)] == lowest) candidates.push_back(i);
    }
    if (candidates.empty() && m_nCurrent >= 0) candidates.push_back(m_nCurrent);
    m_Excluded.pop_back();
    return candidates;
  }

  // The picked item; an empty selector gives a default item and keeps its current index.
  const T& Select() {
    static const T none{};
    if (!m_Items.empty()) {
      const std::vector<int>& candidates = GetLeastUsedCandidates();
      m_nCurrent = candidates.empty() ? crt_rand() % int(m_Items.size())
                                      : candidates[size_t(crt_rand()) % candidates.size()];
    }
    if (m_nCurrent >= 0 && m_nCurrent < int(m_Usage.size())) ++m_Usage[size_t(m_nCurrent)];
    if (m_nCurrent < 0 || m_nCurrent >= int(m_Items.size())) return none;
    return m_Items[size_t(m_nCurrent)];
  }

  bool IsEmpty() const { return m_Items.empty(); }
  size_t GetCount() const { return m_Items.size(); }
  void Clear() {
    m_Items.clear();
    m_Usage.clear();
  }

  std::vector<T> m_Items;
  std::vector<int> m_Usage;
  int m_nCurrent = 0;
  std::vector<int> m_Excluded;
};
