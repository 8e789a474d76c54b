/*
 * Converts the panel's integer positions and TuningColour to the D3DX types the text cache takes,
 * and reports a line height of 0 while that cache has no font, so callers must not divide by it.
 */
#include "Graphics/TuningTextOutput.h"

#include "Graphics/Font.h"

int TuningTextOutput::AddText(const std::string& text, int x, int y, const TuningColour& colour, float scale) {
  return m_Text.AddText(text.c_str(), D3DXVECTOR2(static_cast<float>(x), static_cast<float>(y)),
                        D3DXCOLOR(colour.r, colour.g, colour.b, colour.a), scale);
}

int TuningTextOutput::GetLineHeight() const { return m_Text.GetFont() ? m_Text.GetFont()->GetLineHeight() : 0; }

void TuningTextOutput::DrawRect(int x0, int y0, int x1, int y1, const TuningColour& colour) {
  Font::DrawRect(x0, y0, x1, y1, colour.r, colour.g, colour.b, colour.a);
}
