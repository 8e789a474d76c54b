#include "D3DApplication/COverlayText.h"

int COverlayText::AddText(const std::string& text, int x, int y, const TuningColour& colour, float scale) {
  m_Items.push_back(Item{text, x, y, colour, scale});
  return 0;
}

void COverlayText::DrawRect(int, int, int, int, const TuningColour&) {}

void COverlayText::Render() {}

void COverlayText::Clear() { m_Items.clear(); }
