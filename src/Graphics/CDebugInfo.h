// Process-wide collector of debug output: text on the screen, and lines, triangles, markers,
// circles and arrows in world space. Only immediate text reaches the screen; the rest is kept
// for the frame and dropped by the scene at the start of the next one.
#pragma once

#include <vector>

#include "D3DX9/D3DX9Math.h"
#include "Graphics/CachedText.h"
#include "Graphics/Font.h"

class CDeviceStateCache;

class CDebugInfo {
 public:
  struct DebugVertex {
    D3DXVECTOR3 m_Position;
    D3DCOLOR m_Color;
  };

  CDebugInfo();
  CDebugInfo(const CDebugInfo&) = delete;
  CDebugInfo& operator=(const CDebugInfo&) = delete;

  int AddText(UINT x, UINT y, const char* pText, const D3DXCOLOR& color, bool immediate = false);
  void AddTextAligned(UINT x, UINT y, float ax, float ay, const char* pText, const D3DXCOLOR& color,
                      bool immediate = false);
  void AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color);
  void AddTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXCOLOR& color);
  void AddMarker(float size, const D3DXVECTOR3& centre, const D3DXCOLOR& color);
  void AddCircle(float radius, const D3DXVECTOR3& centre, const D3DXVECTOR3& axis, const D3DXCOLOR& color);
  void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color);
  void SetConsoleLayout(int x, int y, int lineHeight);

  // The scene's start of a frame: drops the lines, triangles and queued text, and puts the
  // console back at its first line.
  void ClearFrame();

  const std::vector<DebugVertex>& GetLineVertices() const { return m_LineVertices; }
  const std::vector<DWORD>& GetLineIndices() const { return m_LineIndices; }
  const std::vector<DebugVertex>& GetTriangleVertices() const { return m_TriangleVertices; }
  const std::vector<DWORD>& GetTriangleIndices() const { return m_TriangleIndices; }
  CachedText& GetQueuedText() { return m_QueuedText; }
  CachedText& GetImmediateText() { return m_ImmediateText; }
  Font& GetFont() { return m_Font; }
  int GetConsoleX() const { return m_nConsoleX; }
  int GetConsoleY() const { return m_nConsoleY; }
  int GetConsoleLineHeight() const { return m_nConsoleLineHeight; }
  int GetCurrentConsoleY() const { return m_nCurrentConsoleY; }
  void SetCurrentConsoleY(int y) { m_nCurrentConsoleY = y; }

 private:
  void AddVertex(std::vector<DebugVertex>& vertices, std::vector<DWORD>& indices, const D3DXVECTOR3& p,
                 D3DCOLOR color);

  CDeviceStateCache* m_pStateCache;
  std::vector<DebugVertex> m_LineVertices;
  std::vector<DWORD> m_LineIndices;
  std::vector<DebugVertex> m_TriangleVertices;
  std::vector<DWORD> m_TriangleIndices;
  Font m_Font;
  CachedText m_QueuedText;
  CachedText m_ImmediateText;
  int m_nConsoleX = 0;
  int m_nConsoleY = 0;
  int m_nConsoleLineHeight = 0;
  int m_nCurrentConsoleY = 0;
};

// The process-wide overlay, built by the first call and destroyed at exit.
CDebugInfo* GetDebugInfo();
