#include "D3DApplication/CScreenMessages.h"

#include <algorithm>

CScreenMessages::CScreenMessages() : m_ShadowOffset(0.8f, 0.9f), m_Timer(GetGlobalTimer()) {}

void CScreenMessages::AddMessage(const std::string& text, const D3DXVECTOR2& position, const D3DXCOLOR& colour,
                                 float scale, float delay, float duration) {
  ScreenMessage m;
  m.text = text;
  m.start = static_cast<float>(m_Timer.GetTime()) + delay;
  m.duration = duration;
  m.position = position;
  m.colour = colour;
  m.scale = scale;
  m.alpha = 0;
  m_Messages.push_back(m);
}

void CScreenMessages::Draw(CachedText& text) {
  const float now = static_cast<float>(m_Timer.GetTime());
  m_Messages.erase(std::remove_if(m_Messages.begin(), m_Messages.end(),
                                  [now](const ScreenMessage& m) { return now - m.start > m.duration; }),
                   m_Messages.end());
  for (ScreenMessage& m : m_Messages) {
    const float age = static_cast<float>(m_Timer.GetTime()) - m.start;
    if (!(age > 0.0f && age < m.duration)) continue;
    float alpha = m.colour.a;
    if (age < m_fFadeInTime) alpha *= age / m_fFadeInTime;
    if (age > m.duration - m_fFadeOutTime) alpha *= (m.duration - age) / m_fFadeOutTime;
    m.alpha = static_cast<int>(alpha * 255.0f);
    text.AddText(m.text.c_str(), m.position, D3DXCOLOR(0.0f, 0.0f, 0.0f, alpha), m.scale);
    text.AddText(m.text.c_str(), m.position - m_ShadowOffset, D3DXCOLOR(m.colour.r, m.colour.g, m.colour.b, alpha),
                 m.scale);
  }
}

namespace {
CScreenMessages* s_pMessages = nullptr;
}

CScreenMessages& GetScreenMessages() {
  if (!s_pMessages) s_pMessages = new CScreenMessages();
  return *s_pMessages;
}

void DestroyScreenMessages() {
  delete s_pMessages;
  s_pMessages = nullptr;
}
