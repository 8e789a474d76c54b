/*
 * Turns debug requests into data that a renderer can draw later. Lines and triangles each have
 * their own vertex and index list; markers and circles are broken down into AddLine calls and
 * arrows into AddTriangle calls, so new shapes need no further storage. Text goes to one of two
 * CachedText objects that share a single font: queued text gathers until ClearFrame, while
 * immediate text is replaced and rendered inside the call.
 */
#include "Graphics/CDebugInfo.h"

#include <cmath>
#include <memory>

#include "Graphics/CDeviceStateCache.h"
#include "Utils/CLogFile.h"
#include "Utils/SystemHelpers.h"

CDebugInfo* GetDebugInfo() {
  static std::unique_ptr<CDebugInfo> s_pDebugInfo(new CDebugInfo());
  return s_pDebugInfo.get();
}

CDebugInfo::CDebugInfo() : m_pStateCache(GetDeviceStateCache()) {
  // The working folder first, then the installation directory: a renderer started from another
  // folder still finds the fonts beside it.
  bool loaded = false;
  // Both places are tried for one name before the next name, so an installed SmallFont.fnt wins
  // over a NewFont.fnt in the working folder. If nothing loads, the object is still built and only
  // the log tells.
  for (const char* name : {"SmallFont.fnt", "NewFont.fnt"}) {
    const std::string installed = InstalledFilePath(name);
    loaded = m_Font.LoadFromFile(name) || (!installed.empty() && m_Font.LoadFromFile(installed.c_str()));
    if (loaded) break;
  }
  if (!loaded) g_Log.Printf("CDebugInfo: FAILED to find any fonts\n");
  m_QueuedText.SetFont(&m_Font);
  m_QueuedText.SetLinearFiltering(false);
  m_ImmediateText.SetFont(&m_Font);
  m_ImmediateText.SetLinearFiltering(false);
}

int CDebugInfo::AddText(UINT x, UINT y, const char* pText, const D3DXCOLOR& color, bool immediate) {
  const D3DXVECTOR2 position(static_cast<float>(x), static_cast<float>(y));
  if (!immediate) return m_QueuedText.AddText(pText, position, color, 1.0f);
  // Emptying the object first keeps the previous immediate text from being drawn again, since
  // ClearFrame does not touch it.
  m_ImmediateText.Clear();
  const int width = m_ImmediateText.AddText(pText, position, color, 1.0f);
  m_ImmediateText.Render();  // draws nothing for an empty text
  return width;
}

void CDebugInfo::AddTextAligned(UINT x, UINT y, float ax, float ay, const char* pText, const D3DXCOLOR& color,
                                bool immediate) {
  const D3DXVECTOR2 position(static_cast<float>(x), static_cast<float>(y));
  const D3DXVECTOR2 align(ax, ay);
  if (!immediate) {
    m_QueuedText.AddTextAligned(pText, position, align, color, 1.0f);
    return;
  }
  m_ImmediateText.Clear();
  m_ImmediateText.AddTextAligned(pText, position, align, color, 1.0f);
  m_ImmediateText.Render();
}

void CDebugInfo::AddVertex(std::vector<DebugVertex>& vertices, std::vector<DWORD>& indices, const D3DXVECTOR3& p,
                           D3DCOLOR color) {
  // The index is taken before the push, so it equals the position of the new vertex: the first
  // gets 0, the next 1. Vertices are not shared between primitives, which keeps both lists the
  // same length.
  indices.push_back(static_cast<DWORD>(vertices.size()));
  vertices.push_back({p, color});
}

void CDebugInfo::AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color) {
  const D3DCOLOR c = PackTextColor(color.r, color.g, color.b, color.a);
  AddVertex(m_LineVertices, m_LineIndices, from, c);
  AddVertex(m_LineVertices, m_LineIndices, to, c);
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                             const D3DXCOLOR& color) {
  const D3DCOLOR c = PackTextColor(color.r, color.g, color.b, color.a);
  AddVertex(m_TriangleVertices, m_TriangleIndices, p0, c);
  AddVertex(m_TriangleVertices, m_TriangleIndices, p1, c);
  AddVertex(m_TriangleVertices, m_TriangleIndices, p2, c);
}

void CDebugInfo::AddMarker(float size, const D3DXVECTOR3& c, const D3DXCOLOR& color) {
  // Draws a double pyramid of 12 lines around a square in the xy plane. With size 2, h is 1: the
  // corners lie 1 away from the centre in x and y, and the tips 1.5 above and below it.
  const float h = size / 2;
  const D3DXVECTOR3 corners[4] = {
      {c.x - h, c.y - h, c.z}, {c.x - h, c.y + h, c.z}, {c.x + h, c.y + h, c.z}, {c.x + h, c.y - h, c.z}};
  for (int i = 0; i < 4; ++i) AddLine(corners[i], corners[(i + 1) % 4], color);
  const D3DXVECTOR3 top(c.x, c.y, c.z + 1.5f * h), bottom(c.x, c.y, c.z - 1.5f * h);
  for (const D3DXVECTOR3& corner : corners) AddLine(top, corner, color);
  for (const D3DXVECTOR3& corner : corners) AddLine(bottom, corner, color);
}

// The basis switch tests the axis's magnitude along z: an axis along -z needs the same
// alternative as one along +z, or both basis vectors come out zero.
void CDebugInfo::AddCircle(float radius, const D3DXVECTOR3& centre, const D3DXVECTOR3& a, const D3DXCOLOR& color) {
  const D3DXVECTOR3 u = std::fabs(a.z) > 0.9f ? D3DXVECTOR3(-a.z, 0, a.x) : D3DXVECTOR3(a.y, -a.x, 0);
  D3DXVECTOR3 v;
  D3DXVec3Cross(&v, &a, &u);
  auto point = [&](float theta) { return centre + radius * (u * std::cos(theta) + v * std::sin(theta)); };
  float theta = 0.0f;
  for (int i = 0; i < 40; ++i) {
    // Forty steps of this angle add up to 6.2831856, one full turn, so the last segment ends where
    // the first began.
    const float next = theta + 0.15707964f;
    AddLine(point(theta), point(next), color);
    theta = next;
  }
}

void CDebugInfo::AddArrow(const D3DXVECTOR3& f, const D3DXVECTOR3& t, const D3DXCOLOR& color) {
  D3DXVECTOR3 d = t - f;
  D3DXVec3Normalize(&d, &d);
  // Picks a vector perpendicular to d. For a direction close to z, the first form would be almost
  // zero and could not be normalised reliably, so the second one, built from z and x, takes over.
  D3DXVECTOR3 a = std::fabs(d.z) < 0.99f ? D3DXVECTOR3(d.y, -d.x, 0) : D3DXVECTOR3(-d.z, 0, d.x);
  D3DXVec3Normalize(&a, &a);
  D3DXVECTOR3 b;
  D3DXVec3Cross(&b, &d, &a);
  D3DXVec3Normalize(&b, &b);
  // The head is two crossed triangles, 1 unit wide at t, whose tip lies one unit beyond t. The
  // shaft ends at t.
  AddTriangle(t - 0.5f * a, t + 0.5f * a, t + d, color);
  AddTriangle(t - 0.5f * b, t + 0.5f * b, t + d, color);
  for (const D3DXVECTOR3& side : {a, b}) {
    // These two triangles share a diagonal and form a strip 0.2 wide from f to t; one strip per
    // side vector makes the shaft visible from more directions.
    AddTriangle(f - 0.1f * side, f + 0.1f * side, t + 0.1f * side, color);
    AddTriangle(t - 0.1f * side, t + 0.1f * side, f - 0.1f * side, color);
  }
}

void CDebugInfo::SetConsoleLayout(int x, int y, int lineHeight) {
  m_nConsoleX = x;
  m_nConsoleY = y;
  m_nConsoleLineHeight = lineHeight;
  // Output restarts at the new first line at once, without waiting for the next ClearFrame.
  m_nCurrentConsoleY = y;
}

void CDebugInfo::ClearFrame() {
  m_LineVertices.clear();
  m_LineIndices.clear();
  m_TriangleVertices.clear();
  m_TriangleIndices.clear();
  m_QueuedText.Clear();
  m_nCurrentConsoleY = m_nConsoleY;
}
