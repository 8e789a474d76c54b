// The butterflies.
#include "CHollowmere.h"

void CHollowmere::InitButterflies() {
  m_pButterflies = std::make_unique<Butterflies>();
  m_pButterflies->InitButterflies(m_pMainScene, &m_Tuning, "Butterflies.SSS", this, m_HeadModifiers);
}

void CHollowmere::ApplyButterflySettings() {
  // Does nothing until InitButterflies has made the object, so a settings change or a frame may
  // come before it.
  if (m_pButterflies) m_pButterflies->ApplyButterflySettings();
}

void CHollowmere::UpdateButterflies() {
  if (m_pButterflies) m_pButterflies->UpdateButterflies();
}
