// The texts of one frame's overlays, collected and drawn together. The bitmap font that draws
// them belongs to the render services and is not built yet: until then the queue is kept (and
// can be read back) but nothing reaches the screen.
#pragma once

#include <string>
#include <vector>

#include "Utils/TuningControl.h"

class COverlayText : public TuningControl::CTextOutput {
 public:
  struct Item {
    std::string text;
    int x, y;
    TuningColour colour;
    float scale;
  };

  // Queues a text; returns its width in whole pixels (0 without a font).
  int AddText(const std::string& text, int x, int y, const TuningColour& colour, float scale) override;
  int GetLineHeight() const override { return m_nLineHeight; }
  void DrawRect(int x0, int y0, int x1, int y1, const TuningColour& colour) override;
  // Draws what was queued (nothing without a font) and keeps it until Clear.
  void Render();
  void Clear();

  const std::vector<Item>& Items() const { return m_Items; }
  int m_nLineHeight = 15;

 private:
  std::vector<Item> m_Items;
};
