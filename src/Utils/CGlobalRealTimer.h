// The process-wide clock over a hardware source: scene time that runs only while not paused.
#pragma once

#include "Utils/CTimer.h"

template <class TSource>
class CGlobalRealTimer : public CTimer {
 public:
  CGlobalRealTimer() { m_dLastSourceTime = m_Source.GetTime(); }

  void SetSpeed(float speed) override { m_dSpeed = speed; }
  double GetSpeed() override { return m_dSpeed; }
  void Update() override {
    if (m_bPaused) return;
    double s = m_Source.GetTime();
    ++m_dwFrames;
    m_dElapsed = (s - m_dLastSourceTime) * m_dSpeed;
    m_dLastSourceTime = s;
    m_dTime += m_dElapsed;
  }
  double GetTime() override { return m_dTime; }
  void SetTime(float seconds) override {
    m_dTime = seconds;
    m_dAverageBase = seconds;
    m_dElapsed = 0.0;
    m_dwFrames = 0;
    m_dPauseStart = 0.0;
    m_dLastSourceTime = m_Source.GetTime();
  }
  double GetElapsedTime() override { return m_dElapsed; }
  double GetAverageElapsedTime() override {
    return m_dwFrames ? (m_dTime - m_dAverageBase) / m_dwFrames : 0.0;
  }
  void SetElapsedTime(float seconds) override { m_dElapsed = seconds; }
  void Pause() override {
    m_bPaused = true;
    m_dElapsed = 0.0;
    m_dPauseStart = m_Source.GetTime();
  }
  // The paused interval never reaches the scene time, so the averaging base stays where it is:
  // moving it would push the average below the real step, even below zero.
  void Resume() override {
    m_bPaused = false;
    m_dLastSourceTime = m_Source.GetTime();
  }

 private:
  double m_dSpeed = 1.0;
  double m_dTime = 0.0;
  double m_dLastSourceTime = 0.0;
  double m_dElapsed = 0.0;
  TSource m_Source;
  double m_dPauseStart = 0.0;
  bool m_bPaused = false;
  DWORD m_dwFrames = 0;
  double m_dAverageBase = 0.0;
};
