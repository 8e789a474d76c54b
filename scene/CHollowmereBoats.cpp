// The boats' noise modifiers.
#include "CHollowmere.h"

void CHollowmere::InitBoat() {
  m_pBoats = std::make_unique<Boats>();
  m_pBoats->InitBoat(m_pMainScene, &m_Tuning);
}
