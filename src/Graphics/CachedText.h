// Text items of one font turned into screen-space quads once and drawn with one indexed call
// until the owner clears them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"

class CDeviceStateCache;
class CManagedBuffer;
class Font;

class CachedText {
 public:
  struct TextItem {
    std::string m_Text;
    D3DXVECTOR2 m_Position;
    float m_fRed, m_fGreen, m_fBlue, m_fAlpha;
    float m_fScale;
    DWORD m_dwReserved[2];
  };

  // Pre-transformed, coloured, one texture-coordinate set: 28 bytes.
  struct TextVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
  };
  static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  // 16-bit indices reach 65536 vertices, four a character.
  static constexpr UINT kMaxCharacters = 16384;
  static constexpr UINT kSpareCharacters = 1000;

  CachedText() = default;
  CachedText(const CachedText&) = delete;
  CachedText& operator=(const CachedText&) = delete;

  int AddText(const char* pText, const D3DXVECTOR2& position, const D3DXCOLOR& color, float scale);
  int AddTextAligned(const char* pText, const D3DXVECTOR2& position, const D3DXVECTOR2& align,
                     const D3DXCOLOR& color, float scale);
  float GetTextWidth(const char* pText, float scale) const;
  void Render();
  void Clear();
  void CreateBuffers(UINT characters);
  void BuildVertices();

  void SetFont(Font* pFont) { m_pFont = pFont; }
  Font* GetFont() const { return m_pFont; }
  void SetLinearFiltering(bool linear) { m_bLinearFiltering = linear; }

  const std::vector<TextItem>& GetItems() const { return m_Items; }
  UINT GetCharacterTotal() const { return m_uCharacterTotal; }
  UINT GetCharacterCapacity() const { return m_uCharacterCapacity; }
  UINT GetQuadCount() const { return m_uQuadCount; }
  bool IsBuilt() const { return m_bBuilt; }
  void SetBuilt(bool built) { m_bBuilt = built; }
  const std::shared_ptr<CManagedBuffer>& GetVertexRange() const { return m_pVertices; }
  const std::shared_ptr<CManagedBuffer>& GetIndexRange() const { return m_pIndices; }

  // The states and bindings of Render around a draw of the built quads, for owners that draw
  // the quads themselves.
  void SetRenderStates();
  void DrawQuads();

 private:
  std::vector<TextItem> m_Items;
  std::shared_ptr<CManagedBuffer> m_pVertices;
  std::shared_ptr<CManagedBuffer> m_pIndices;
  IDirect3DDevice9* m_pDevice = nullptr;
  CDeviceStateCache* m_pStateCache = nullptr;
  UINT m_uCharacterCapacity = 0;
  UINT m_uVertexCapacity = 0;
  UINT m_uIndexCapacity = 0;
  Font* m_pFont = nullptr;
  UINT m_uCharacterTotal = 0;
  bool m_bBuilt = false;
  UINT m_uQuadCount = 0;
  bool m_bLinearFiltering = true;
  bool m_bOverflowLogged = false;
};
