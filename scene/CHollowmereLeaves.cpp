// The leaves: the groups of "Leaves.txt" and their sorted drawing.
#include "CHollowmere.h"

void CHollowmere::InitLeaves() {
  m_pLeafGroups = std::make_unique<LeafGroups>();
  m_pLeafGroups->InitLeaves(m_pMainScene, &m_Tuning, m_bLeafQuality);
}

void CHollowmere::SetLeavesFog(const FogDescription& fog) {
  // The fog travels as the argument of the manager's Render call, copied field by field. Without
  // leaf groups, or groups without a manager, there is nothing to hand it to.
  if (!m_pLeafGroups || !m_pLeafGroups->m_pManager) return;
  TLeavesFog leaves;
  leaves.m_Color = fog.color;
  leaves.m_nMode = fog.mode;
  leaves.m_fDensity = fog.density;
  leaves.m_fStart = fog.start;
  leaves.m_fEnd = fog.end;
  m_pLeafGroups->m_pManager->Render(leaves);
}

void CHollowmere::RenderLeavesSorted() {
  if (m_pLeafGroups) m_pLeafGroups->RenderLeavesSorted();
}
