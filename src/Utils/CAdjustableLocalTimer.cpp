/*
 * Scales the advance of a source timer into a local time: GetTime adds what the source gained
 * since the last read, times the speed.
 */
#include "Utils/CAdjustableLocalTimer.h"

CAdjustableLocalTimer::CAdjustableLocalTimer(CTimer* pSource) : m_pSource(pSource) {
  m_dLastSourceTime = m_pSource->GetTime();
}

void CAdjustableLocalTimer::SetSpeed(float speed) { m_fSpeed = speed; }

double CAdjustableLocalTimer::GetSpeed() { return m_fSpeed; }

double CAdjustableLocalTimer::GetTime() {
  double s = m_pSource->GetTime();
  m_dTime += (s - m_dLastSourceTime) * m_fSpeed;
  m_dLastSourceTime = s;
  return m_dTime;
}

void CAdjustableLocalTimer::SetTime(float seconds) {
  m_dTime = seconds;
  // Without this the source time before the call would be added to the new value.
  m_dLastSourceTime = m_pSource->GetTime();
}

double CAdjustableLocalTimer::GetElapsedTime() { return m_pSource->GetElapsedTime() * m_fSpeed; }
