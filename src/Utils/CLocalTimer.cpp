/*
 * Accumulates the global clock's progress, scaled by a speed, into a time of its own; each reading
 * adds what has passed since the last one.
 */
#include "Utils/CLocalTimer.h"

CLocalTimer::CLocalTimer(CTimer* pGlobal) : m_pGlobal(pGlobal) { m_dLastGlobalTime = m_pGlobal->GetTime(); }

void CLocalTimer::SetSpeed(float speed) {
  // Books the time passed so far at the old speed; otherwise the next reading would scale it by
  // the new one.
  GetTime();
  m_fSpeed = speed;
}

double CLocalTimer::GetSpeed() { return m_fSpeed; }

double CLocalTimer::GetTime() {
  double g = m_pGlobal->GetTime();
  m_dTime += (g - m_dLastGlobalTime) * m_fSpeed;
  m_dLastGlobalTime = g;
  return m_dTime;
}

void CLocalTimer::SetTime(float seconds) {
  m_dTime = seconds;
  m_dLastGlobalTime = m_pGlobal->GetTime();
}

double CLocalTimer::GetElapsedTime() { return m_pGlobal->GetElapsedTime() * m_fSpeed; }

double CLocalTimer::GetAverageElapsedTime() { return m_pGlobal->GetAverageElapsedTime() * m_fSpeed; }
