// A bitmap font: glyph atlas texture, per-character rectangles and metrics, kerning pairs,
// read from the ".fnt" format.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"

class Font {
 public:
  struct Glyph {
    // Amount in pixels added between this character and the following one.
    std::map<signed char, INT> m_Kerning;
    bool m_bDefined = false;
    // Top-left, top-right, bottom-right, bottom-left, in atlas units.
    D3DXVECTOR2 m_TexCoords[4] = {};
    float m_fWidth = 0, m_fHeight = 0;
    float m_fTexWidth = 0, m_fTexHeight = 0;
    float m_fXOffset = 0, m_fYOffset = 0, m_fAdvance = 0;
  };

  // A kerning record as the file stores it: two UTF-16 units and an amount.
  struct KerningPair {
    WORD m_First;
    WORD m_Second;
    INT m_nAmount;
  };

  enum : size_t {
    kHeaderSize = 32,
    kGlyphRecordSize = 32,
    kKerningRecordSize = 8,
  };

  Font() = default;
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  bool LoadFromMemory(const void* pData, size_t size);
  bool LoadFromFile(const char* pPath);
  bool LoadFromResource(const char* pName);

  // Fills the rectangle at once, under every text still queued.
  static void DrawRect(int x1, int y1, int x2, int y2, float r, float g, float b, float a);

  IDirect3DTexture9* GetTexture() const { return m_pTexture; }
  INT GetLineHeight() const { return m_nLineHeight; }
  // Empty until a file was parsed, then exactly 256 entries.
  const std::vector<Glyph>& GetGlyphs() const { return m_Glyphs; }
  const std::vector<KerningPair>& GetKerningPairs() const { return m_KerningPairs; }

 private:
  IDirect3DTexture9* m_pTexture = nullptr;
  std::vector<Glyph> m_Glyphs;
  std::vector<KerningPair> m_KerningPairs;
  INT m_nLineHeight = 0;
};

// Colour packing shared by text and rectangles: each channel clamped to 0-1, times 255 plus 0.5.
D3DCOLOR PackTextColor(float r, float g, float b, float a);
