#include "Graphics/RenderQueue.h"

#include <algorithm>
#include <cmath>

void RenderQueue::AddObject(RenderQueueObject* pObject) {
  for (unsigned i = 0; i < pObject->GetNumParts(); ++i) m_Parts.push_back(pObject->GetPart(i));
}

void RenderQueue::RemoveObject(RenderQueueObject* pObject) {
  for (unsigned i = 0; i < pObject->GetNumParts(); ++i) {
    auto it = std::find(m_Parts.begin(), m_Parts.end(), pObject->GetPart(i));
    if (it != m_Parts.end()) m_Parts.erase(it);
  }
}

// A NaN distance (a degenerate camera or bounding box) would make the plain float comparison
// inconsistent, which std::sort does not survive; NaN parts sort after every number of their
// priority and tie with each other.
bool RenderQueue::ComparePartOrder(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b) {
  if (a->m_nPriority != b->m_nPriority) return a->m_nPriority < b->m_nPriority;
  const bool aNan = std::isnan(a->m_fSortDistance);
  const bool bNan = std::isnan(b->m_fSortDistance);
  if (aNan || bNan) return !aNan && bNan;
  return a->m_fSortDistance < b->m_fSortDistance;
}

void RenderQueue::Render() { Render(0, nullptr); }

void RenderQueue::Render(int priority, const std::function<void()>& between) {
  for (RenderQueueObjectPart* pPart : m_Parts) pPart->UpdateSortKey();
  std::sort(m_Parts.begin(), m_Parts.end(), ComparePartOrder);
  bool ran = !between;
  for (RenderQueueObjectPart* pPart : m_Parts) {
    if (!ran && pPart->m_nPriority >= priority) {
      ran = true;
      between();
    }
    pPart->Render();
  }
  if (!ran) between();
}
