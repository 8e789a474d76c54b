// The depth shadows.
#include "CHollowmere.h"

void CHollowmere::InitDepthShadows() {
  m_pDepthShadows = std::make_unique<DepthShadows>();
  // Must come before InitUnits and InitEnvSpecObjects, which read the flag that a failed setup
  // clears here.
  if (!m_pDepthShadows->InitDepthShadows(m_pMainScene, &m_Tuning, m_pd3dDevice)) m_bDepthShadows = false;
}

void CHollowmere::RenderDepthShadows() {
  if (m_pDepthShadows) m_pDepthShadows->RenderDepthShadows(m_pMainScene, &m_Tuning, m_pd3dDevice);
}
