// Timed on-screen messages: each fades in, stays for its duration and fades out.
#pragma once

#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Graphics/CachedText.h"
#include "Utils/CLocalTimer.h"

struct ScreenMessage {
  std::string text;
  float start;
  float duration;
  D3DXVECTOR2 position;
  D3DXCOLOR colour;
  float scale;
  int alpha;
};

class CScreenMessages {
 public:
  CScreenMessages();
  void AddMessage(const std::string& text, const D3DXVECTOR2& position, const D3DXCOLOR& colour, float scale,
                  float delay, float duration);
  // Removes expired messages and queues the others (shadow, then text) into the text cache, at
  // their float positions.
  void Draw(CachedText& text);

  float m_fFadeInTime = 0.25f;
  float m_fFadeOutTime = 0.25f;
  D3DXVECTOR2 m_ShadowOffset;
  CLocalTimer m_Timer;
  std::vector<ScreenMessage> m_Messages;
};

CScreenMessages& GetScreenMessages();
// Frees the record (its timer reads the global clock): the application lets it go before the
// clock, and a later GetScreenMessages builds a new one on the clock of that time.
void DestroyScreenMessages();
