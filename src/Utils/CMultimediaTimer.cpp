/*
 * Sums the steps of the millisecond count into a total and derives seconds from it through speed
 * and offset.
 */
#include "Utils/CMultimediaTimer.h"

CMultimediaTimer::CMultimediaTimer() {
  TIMECAPS caps = {1, 1000};
  timeGetDevCaps(&caps, sizeof(caps));
  m_uPeriod = caps.wPeriodMin;
  m_dwBaseTime = TimerSource::ReadMultimedia();
  m_dwLastRead = m_dwBaseTime;
}

void CMultimediaTimer::SetSpeed(float speed) {
  // The speed scales the whole total, so the time reached is moved into the offset and the total
  // restarted; otherwise the clock would jump.
  double now = GetTime();
  m_fSpeed = speed;
  SetTime(static_cast<float>(now));
}

double CMultimediaTimer::GetTime() {
  DWORD now = TimerSource::ReadMultimedia();
  m_qwElapsed += static_cast<DWORD>(now - m_dwLastRead);
  m_dwLastRead = now;
  return static_cast<double>(m_qwElapsed) * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float seconds) {
  m_dwBaseTime = TimerSource::ReadMultimedia();
  m_dwLastRead = m_dwBaseTime;
  m_qwElapsed = 0;
  m_fOffset = seconds;
}
