// The panel's line model: how the tree maps to lines, the cursor, and the drawing pieces.
#include "Utils/TuningControl.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The root is walked with an empty path, so a top-level name gets no leading dot.
std::string ChildPath(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

int ClampToInt(long long n) {
  if (n < INT_MIN) return INT_MIN;
  if (n > INT_MAX) return INT_MAX;
  return static_cast<int>(n);
}

// Casting a float outside int's range is undefined, so both ends are tested first. The negated
// comparison also sends NaN to INT_MIN.
int Trunc(float f) {
  if (!(f > -2147483648.0f)) return INT_MIN;
  if (f >= 2147483648.0f) return INT_MAX;
  return static_cast<int>(f);
}

}  // namespace

// A hidden branch takes no line, a closed one only its own. GetLine and LineOfPath count in the
// same order, children before leaves, so the three must change together.
int TuningControl::CBranch::GetLineCount() const {
  if (!IsVisible()) return 0;
  if (!IsOpen()) return 1;
  long long n = 1;
  for (const auto& child : m_Children) n += child.second->GetLineCount();
  for (const auto& leaf : m_Leaves) n += leaf.second->GetLineCount();
  return ClampToInt(n);
}

int TuningControl::CLeaf::GetLineCount() const {
  if (!IsVisible()) return 0;
  if (m_Info.m_bArray && m_bOpen) return ClampToInt(1 + static_cast<long long>(m_Values.size()));
  return 1;
}

TuningControl::CLineRecord TuningControl::CBranch::GetLine(int nLine, const std::string& path) {
  if (nLine == 0) return CLineRecord{this, -1, path};
  long long start = 1;
  for (auto& child : m_Children) {
    int n = child.second->GetLineCount();
    if (nLine >= start + n) {
      start += n;
      continue;
    }
    return child.second->GetLine(static_cast<int>(nLine - start), ChildPath(path, child.first));
  }
  for (auto& leaf : m_Leaves) {
    int n = leaf.second->GetLineCount();
    if (nLine >= start + n) {
      start += n;
      continue;
    }
    return leaf.second->GetLine(static_cast<int>(nLine - start), ChildPath(path, leaf.first));
  }
  return CLineRecord();
}

TuningControl::CLineRecord TuningControl::CLeaf::GetLine(int nLine, const std::string& path) {
  return CLineRecord{this, m_Info.m_bArray ? nLine - 1 : 0, path};
}

void TuningControl::MoveCursor(int nStep) {
  m_Root.ClearHighlight();
  long long line = static_cast<long long>(m_nCursorLine) + nStep;
  long long last = static_cast<long long>(m_Root.GetLineCount()) - 1;
  // The lower limit is applied last: with a hidden root, last is -1 and the cursor must still end
  // at 0.
  line = std::min(line, last);
  line = std::max(line, 0LL);
  m_nCursorLine = static_cast<int>(line);
  CLineRecord record = m_Root.GetLine(m_nCursorLine, std::string());
  m_pCursorNode = record.m_pNode;
  m_nCursorSubIndex = record.m_nSubIndex;
  m_CursorPath = record.m_Path;
  if (m_pCursorNode) {
    m_pCursorNode->m_bHighlighted = true;
    if (m_pCursorNode->GetType() == NODE_LEAF)
      static_cast<CLeaf*>(m_pCursorNode)->m_nSelectedSubIndex = m_nCursorSubIndex;
  }
}

// Only the parents are opened, not the named node, and before LineOfPath, which counts the lines
// as they are then shown. MoveCursor(0) clamps the result and refreshes the highlight; with an
// empty path it does so for the current line.
void TuningControl::SelectPath(const Path& parts, int nSubIndex) {
  if (!parts.empty()) {
    m_Root.OpenAlongPath(Path(parts.begin(), parts.end() - 1));
    m_nCursorLine = m_Root.LineOfPath(parts, nSubIndex);
  }
  MoveCursor(0);
}

void TuningControl::CBranch::OpenAlongPath(const Path& parts, size_t first) {
  if (first >= parts.size()) return;
  CBranch* pChild = FindBranch(parts[first]);
  if (!pChild) return;
  pChild->SetOpen(true);
  pChild->OpenAlongPath(parts, first + 1);
}

int TuningControl::CBranch::LineOfPath(const Path& parts, int nSubIndex, size_t first) const {
  if (first >= parts.size()) return 0;
  long long count = 0;
  for (const auto& child : m_Children) {
    if (child.first == parts[first]) {
      if (!child.second->IsVisible()) return INT_MIN;
      return ClampToInt(count + 1 + child.second->LineOfPath(parts, nSubIndex, first + 1));
    }
    count += child.second->GetLineCount();
  }
  if (parts.size() - first > 1) return INT_MIN;
  for (const auto& leaf : m_Leaves) {
    if (leaf.first == parts[first]) {
      if (!leaf.second->IsVisible()) return INT_MIN;
      if (!leaf.second->m_Info.m_bArray) return ClampToInt(count + 1);
      // Sub-index -1 gives the array's heading, 0 the line just below it.
      return ClampToInt(count + 2 + nSubIndex);
    }
    count += leaf.second->GetLineCount();
  }
  // An unknown last name falls back to the line of the branch that was searched.
  return 0;
}

void TuningControl::CBranch::ClearHighlight() {
  m_bHighlighted = false;
  for (auto& leaf : m_Leaves) leaf.second->m_bHighlighted = false;
  for (auto& child : m_Children) child.second->ClearHighlight();
}

TuningColour TuningControl::AddHighlightColour(const TuningColour& base, const TuningColour& added, bool bHighlighted) {
  // Only a highlighted line has its sums capped at 1 and its alpha forced to 1; otherwise the base
  // colour keeps its own alpha.
  if (!bHighlighted) return base;
  TuningColour c;
  c.r = std::min(base.r + added.r, 1.0f);
  c.g = std::min(base.g + added.g, 1.0f);
  c.b = std::min(base.b + added.b, 1.0f);
  c.a = 1.0f;
  return c;
}

int TuningControl::DrawLine(CTextOutput& font, const TuningPanelStyle& style, int nLine, int nDepth,
                            const std::string& first, const std::string& second, const TuningColour& colour,
                            int nCursorLine) {
  const int h = font.GetLineHeight();
  const int x = Trunc(static_cast<float>(style.nTabShift * nDepth) + style.fPosX);
  const int y = Trunc(static_cast<float>(h * (nLine - nCursorLine)) * style.fScale + style.fPosY);
  const int w1 = font.AddText(first, x, y, colour, style.fScale);
  const int w2 = font.AddText(second, x + w1, y, colour, style.fScale);
  if (style.bBackground) {
    font.DrawRect(Trunc(static_cast<float>(x) - style.fBackgroundDx), Trunc(static_cast<float>(y) - style.fBackgroundDy),
                  Trunc(static_cast<float>(x + w1 + w2) + style.fBackgroundDx),
                  Trunc(static_cast<float>(y) + static_cast<float>(h) * style.fScale + style.fBackgroundDy),
                  style.BackgroundColor);
  }
  return w1 + w2;
}

int TuningControl::CLeaf::DrawDetails(CTextOutput& font, const TuningPanelStyle& style, int x, int y,
                                      const TuningColour& colour, bool bDetails) const {
  if (m_Info.m_nValueType == TYPE_BOOL) return 0;
  int width = 0;
  // Each piece starts where the previous one ended, so width is both the running offset and the
  // result.
  auto piece = [&](const std::string& text) { width += font.AddText(text, x + width, y, colour, style.fScale); };
  piece("(");
  if (bDetails) {
    piece(CValue(static_cast<float>(std::pow(10.0, m_Info.m_nStepExponent)), &m_Info, false).ToString());
    if (m_Info.m_bHasMinimum || m_Info.m_bHasMaximum) {
      piece(" [");
      piece(m_Info.m_bHasMinimum ? CValue(m_Info.m_fMinimum, &m_Info).ToString() : std::string(".."));
      piece(" - ");
      piece(m_Info.m_bHasMaximum ? CValue(m_Info.m_fMaximum, &m_Info).ToString() : std::string(".."));
      piece("]");
    }
  } else {
    piece("..");
  }
  piece(")");
  return width;
}
