// The tuning panel's text output over a text cache: texts are queued in the cache, rectangles
// are drawn at once with Font::DrawRect, so every queued text lands over them.
#pragma once

#include "Graphics/CachedText.h"
#include "Utils/TuningControl.h"

class TuningTextOutput : public TuningControl::CTextOutput {
 public:
  explicit TuningTextOutput(CachedText& text) : m_Text(text) {}

  int AddText(const std::string& text, int x, int y, const TuningColour& colour, float scale) override;
  int GetLineHeight() const override;
  void DrawRect(int x0, int y0, int x1, int y1, const TuningColour& colour) override;

 private:
  CachedText& m_Text;
};
