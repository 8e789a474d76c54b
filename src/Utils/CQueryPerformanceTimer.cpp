/*
 * Turns the performance counter's distance from a base count into seconds and adds an offset.
 */
#include "Utils/CQueryPerformanceTimer.h"

CQueryPerformanceTimer::CQueryPerformanceTimer() {
  // Without a usable frequency 1000 counts a second are assumed, which keeps the reciprocal
  // finite.
  if (!TimerSource::PerformanceFrequency(&m_llFrequency) || m_llFrequency <= 0) m_llFrequency = 1000;
  m_dReciprocal = 1.0 / static_cast<double>(m_llFrequency);
  m_llBaseCount = TimerSource::ReadPerformanceCounter();
}

double CQueryPerformanceTimer::GetTime() {
  return static_cast<double>(TimerSource::ReadPerformanceCounter() - m_llBaseCount) * m_dReciprocal + m_fOffset;
}

void CQueryPerformanceTimer::SetTime(float seconds) {
  m_llBaseCount = TimerSource::ReadPerformanceCounter();
  m_fOffset = seconds;
}
