/*
 * Advances a clock by a fixed step per Update, so its time follows the tick count alone.
 */
#include "Utils/CGlobalDebugTimer.h"

void CGlobalDebugTimer::SetSpeed(float step) { m_dStep = step; }
void CGlobalDebugTimer::Update() { m_dTime += m_dStep; }
double CGlobalDebugTimer::GetTime() { return m_dTime; }
void CGlobalDebugTimer::SetTime(float seconds) { m_dTime = seconds; }
double CGlobalDebugTimer::GetElapsedTime() { return m_dStep; }
