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

  // The selectable indices of the lowest usage; the current index alone when every other item is
  // excluded, none when there is no current one either.
  std::vector<int> GetLeastUsedCandidates() const {
    std::vector<int> candidates;
    int lowest = INT_MAX;
    for (int i = 0; i < int(m_Items.size()); ++i) {
      if (i == m_nCurrent || std::find(m_Excluded.begin(), m_Excluded.end(), i) != m_Excluded.end()) continue;
      if (m_Usage[i] < lowest) {
        lowest = m_Usage[i];
        candidates.clear();
      }
      if (m_Usage[i] == lowest) candidates.push_back(i);
    }
    if (candidates.empty() && m_nCurrent >= 0) candidates.push_back(m_nCurrent);
    return candidates;
  }

  // Must not be called on an empty selector.
  const T& Select() {
    const std::vector<int> candidates = GetLeastUsedCandidates();
    const int index = candidates.empty() ? crt_rand() % int(m_Items.size())
                                         : candidates[size_t(crt_rand()) % candidates.size()];
    m_nCurrent = index;
    ++m_Usage[index];
    return m_Items[index];
  }

  bool IsEmpty() const { return m_Items.empty(); }
  size_t GetCount() const { return m_Items.size(); }

  std::vector<T> m_Items;
  std::vector<int> m_Usage;
  int m_nCurrent = -1;
  std::vector<int> m_Excluded;
};
