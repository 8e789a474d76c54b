// The tuning panel's drawing: the header line and the lines of branches and leaves, through the
// line model's drawing pieces. The panel only shows the tree; it keeps no state of its own.
#include <cstdio>
#include <cstdlib>

#include "Utils/TuningControl.h"

namespace {

// The cast drops the fraction towards zero, so 7.9 gives 7 and -7.9 gives -7.
int Trunc(float f) { return static_cast<int>(f); }

bool InWindow(int nLine, int nCursorLine, const TuningPanelStyle& style) {
  return std::llabs(static_cast<long long>(nLine) - nCursorLine) <= style.nShowedParametersDispl;
}

int LineX(const TuningPanelStyle& style, int nDepth) {
  return Trunc(static_cast<float>(style.nTabShift * nDepth) + style.fPosX);
}

int LineY(TuningControl::CTextOutput& font, const TuningPanelStyle& style, int nLine, int nCursorLine) {
  return Trunc(static_cast<float>((nLine - nCursorLine) * font.GetLineHeight()) * style.fScale + style.fPosY);
}

// The background of a line from x0 to x1 at height y, when the style asks for one.
void Background(TuningControl::CTextOutput& font, const TuningPanelStyle& style, int x0, int x1, int y) {
  if (!style.bBackground) return;
  const float h = static_cast<float>(font.GetLineHeight());
  // The margins fBackgroundDx and fBackgroundDy are added as they are; only the line height
  // follows fScale.
  font.DrawRect(Trunc(static_cast<float>(x0) - style.fBackgroundDx), Trunc(static_cast<float>(y) - style.fBackgroundDy),
                Trunc(static_cast<float>(x1) + style.fBackgroundDx),
                Trunc(static_cast<float>(y) + style.fBackgroundDy + h * style.fScale), style.BackgroundColor);
}

}  // namespace

void TuningControl::Draw(CTextOutput& font, const TuningPanelStyle& style) {
  // The window's top line is nShowedParametersDispl lines above the cursor, so two lines more
  // leave one line free between the path and the tree.
  const int x = Trunc(style.fPosX);
  const int y = Trunc(static_cast<float>((-2 - style.nShowedParametersDispl) * font.GetLineHeight()) * style.fScale +
                      style.fPosY);
  // The text goes first because its returned width is what sizes the background.
  const int width = font.AddText(m_CursorPath, x, y, style.Path, style.fScale);
  Background(font, style, x, x + width, y);
}

void TuningControl::DrawPanel(CTextOutput& font, const TuningPanelStyle& style) {
  Draw(font, style);
  m_Root.Draw(font, style, 0, 0, " --------", m_nCursorLine, m_bDetails);
}

void TuningControl::CBranch::Draw(CTextOutput& font, const TuningPanelStyle& style, int nLine, int nDepth,
                                  const std::string& name, int nCursorLine, bool bDetails) {
  if (!IsVisible()) return;
  if (InWindow(nLine, nCursorLine, style))
    DrawLine(font, style, nLine, nDepth, IsOpen() ? "- " : "+ ", name,
             AddHighlightColour(style.Branches, style.ActiveAdd, m_bHighlighted), nCursorLine);
  if (!IsOpen()) return;
  // The whole open tree is walked: children of a branch outside the window may lie inside it.
  long long line = static_cast<long long>(nLine) + 1;
  for (auto& child : m_Children) {
    child.second->Draw(font, style, static_cast<int>(line), nDepth + 1, child.first, nCursorLine, bDetails);
    line += child.second->GetLineCount();
  }
  for (auto& leaf : m_Leaves) {
    leaf.second->Draw(font, style, static_cast<int>(line), nDepth + 1, leaf.first, nCursorLine, bDetails);
    line += leaf.second->GetLineCount();
  }
}

// A plain leaf takes one line. An array takes a header line and, while open, one line for each
// value. Along a line, cx advances by the width each call returns, so the calls must stay in
// reading order.
void TuningControl::CLeaf::Draw(CTextOutput& font, const TuningPanelStyle& style, int nLine, int nDepth,
                                const std::string& name, int nCursorLine, bool bDetails) {
  if (!IsVisible()) return;
  const int x = LineX(style, nDepth);
  const int y = LineY(font, style, nLine, nCursorLine);
  const float s = style.fScale;

  if (!m_Info.m_bArray) {
    if (!InWindow(nLine, nCursorLine, style)) return;
    // Sub-index 0 selects a plain leaf's only value; in an array, -1 selects the header and 0
    // upwards the elements.
    const bool f = m_bHighlighted && m_nSelectedSubIndex == 0;
    const TuningColour leaves = AddHighlightColour(style.Leaves, style.ActiveAdd, f);
    int cx = x + DrawLine(font, style, nLine, nDepth, "", name, leaves, nCursorLine);
    cx += font.AddText(" = ", cx, y, leaves, s);
    // A leaf without values still shows its name and the equals sign.
    const std::string value = m_Values.empty() ? std::string() : m_Values.front().ToString();
    cx += font.AddText(value, cx, y, AddHighlightColour(style.Values, style.ActiveAdd, f), s);
    cx += font.AddText(" ", cx, y, style.Leaves, s);
    cx += DrawDetails(font, style, cx, y, AddHighlightColour(style.Details, style.ActiveAdd, f), bDetails && f);
    Background(font, style, x, cx, y);
    return;
  }

  // A header outside the window must not end the method, as some of its elements may lie inside.
  if (InWindow(nLine, nCursorLine, style)) {
    const bool f0 = m_bHighlighted && m_nSelectedSubIndex == -1;
    int cx = x + DrawLine(font, style, nLine, nDepth, m_bOpen ? "- " : "+ ", name,
                          AddHighlightColour(style.Leaves, style.ActiveAdd, f0), nCursorLine);
    cx += font.AddText(" ", cx, y, style.Leaves, s);
    cx += DrawDetails(font, style, cx, y, AddHighlightColour(style.Details, style.ActiveAdd, f0), bDetails && f0);
    Background(font, style, x, cx, y);
  }
  if (!m_bOpen) return;
  const float h = static_cast<float>(font.GetLineHeight());
  const int xv = x + style.nTabShift;
  // With h * s = 12.5 and y = 100 the elements lie at 112, 124 and 136, while multiplying by the
  // line's number would give 112, 125 and 137. Skipping the step for a hidden line would therefore
  // shift those below it.
  int yk = y;
  int k = 0;
  for (const CValue& value : m_Values) {
    // Each step truncates, also for lines that are not drawn.
    yk = Trunc(h * s + static_cast<float>(yk));
    const long long line = static_cast<long long>(nLine) + 1 + k;
    if (std::llabs(line - nCursorLine) <= style.nShowedParametersDispl) {
      const bool fk = m_bHighlighted && m_nSelectedSubIndex == k;
      const TuningColour leaves = AddHighlightColour(style.Leaves, style.ActiveAdd, fk);
      char index[16];
      std::snprintf(index, sizeof index, "%i", k);
      int cx = xv;
      cx += font.AddText("[", cx, yk, leaves, s);
      cx += font.AddText(index, cx, yk, leaves, s);
      cx += font.AddText("] = ", cx, yk, leaves, s);
      cx += font.AddText(value.ToString(), cx, yk, AddHighlightColour(style.Values, style.ActiveAdd, fk), s);
      Background(font, style, xv, cx, yk);
    }
    ++k;
  }
}
