/*
 * Gathers text items, turns them into four-vertex quads on the first Render and draws those quads
 * again on later calls. An item added after a build is drawn only once Clear or SetBuilt(false)
 * has let Render build again. The index pattern depends on the quad number alone, so it is written
 * once per buffer, while the vertices are rewritten at each build.
 */
#include "Graphics/CachedText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/Font.h"
#include "Utils/CLogFile.h"

namespace {

// Kerning of the glyph pair, 0 when the first glyph has none for the second.
float Kerning(const Font::Glyph& previous, unsigned char next) {
  // Codes above 127 are looked up as negative keys, for example 233 as -23.
  auto it = previous.m_Kerning.find(static_cast<signed char>(next));
  return it == previous.m_Kerning.end() ? 0.0f : static_cast<float>(it->second);
}

}  // namespace

int CachedText::AddText(const char* pText, const D3DXVECTOR2& position, const D3DXCOLOR& color, float scale) {
  if (!pText) pText = "";
  TextItem item;
  item.m_Text = pText;
  // Each coordinate is moved to the half inside its pixel cell: 10.7 becomes 10.5 and -0.3 becomes
  // -0.5. In Direct3D 9, unscaled pre-transformed quads map texels to pixels one to one at half
  // coordinates.
  item.m_Position = D3DXVECTOR2(std::floor(position.x) + 0.5f, std::floor(position.y) + 0.5f);
  item.m_fRed = color.r;
  item.m_fGreen = color.g;
  item.m_fBlue = color.b;
  item.m_fAlpha = color.a;
  item.m_fScale = scale;
  item.m_dwReserved[0] = item.m_dwReserved[1] = 0;
  m_Items.push_back(std::move(item));
  // Counts bytes, including those without a defined glyph, so the total is an upper bound on the
  // quads needed.
  m_uCharacterTotal += static_cast<UINT>(std::strlen(pText));
  return static_cast<int>(GetTextWidth(pText, scale));
}

int CachedText::AddTextAligned(const char* pText, const D3DXVECTOR2& position, const D3DXVECTOR2& align,
                               const D3DXCOLOR& color, float scale) {
  const float width = GetTextWidth(pText, scale);
  const float lineHeight = m_pFont ? static_cast<float>(m_pFont->GetLineHeight()) : 0.0f;
  // align is the fraction of the text's own size to move back by: 0 starts at the position, 0.5
  // centres on it, 1 ends there. A width of 80 with align.x 0.5 at x 400 gives 360, which AddText
  // then snaps to 360.5.
  const D3DXVECTOR2 at(position.x - width * align.x, position.y - lineHeight * scale * align.y);
  return AddText(pText, at, color, scale);
}

// Kerns exactly as BuildVertices places the quads: between consecutive defined glyphs, a
// missing glyph being skipped, so that aligned text lands where it is drawn.
float CachedText::GetTextWidth(const char* pText, float scale) const {
  if (!pText || !m_pFont) return 0.0f;
  const std::vector<Font::Glyph>& glyphs = m_pFont->GetGlyphs();
  // Any byte value can index the glyph table, so a table with fewer than 256 entries is refused.
  if (glyphs.size() < 256) return 0.0f;
  float width = 0.0f;
  const Font::Glyph* pPrevious = nullptr;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pText); *p; ++p) {
    const Font::Glyph& glyph = glyphs[*p];
    if (!glyph.m_bDefined) continue;
    const float kern = pPrevious ? Kerning(*pPrevious, *p) : 0.0f;
    // Advances of 10 and 8 with a kerning of -1 at scale 2 give (10 - 1 + 8) * 2 = 34.
    width += (kern + glyph.m_fAdvance) * scale;
    pPrevious = &glyph;
  }
  return width;
}

// The vertex and index ranges are kept, so the next build reuses them unless it needs more room.
void CachedText::Clear() {
  m_Items.clear();
  m_uCharacterTotal = 0;
  m_bBuilt = false;
}

void CachedText::CreateBuffers(UINT characters) {
  m_pStateCache = GetDeviceStateCache();
  m_pDevice = m_pStateCache->GetDevice();
  // More quads than 16-bit indices can reach would wrap onto the first ones.
  characters = std::min(characters, kMaxCharacters);
  m_uCharacterCapacity = characters;
  m_uVertexCapacity = characters * 4;
  m_uIndexCapacity = characters * 6;
  if (characters == 0) return;
  m_pVertices = GetVertexBufferManager()->CreateBuffer(characters * 4 * sizeof(TextVertex), kFVF,
                                                       D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                       true, "CachedText");
  m_pIndices = GetIndexBufferManager()->CreateBuffer(characters * 6 * sizeof(WORD), D3DFMT_INDEX16,
                                                     D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "CachedText");
  // A draw needs both ranges, so if one is missing the other is dropped too and BuildVertices
  // makes no quads.
  if (!m_pVertices || !m_pIndices) {
    m_pVertices.reset();
    m_pIndices.reset();
    m_uCharacterCapacity = m_uVertexCapacity = m_uIndexCapacity = 0;
    return;
  }
  WORD* pIndex = reinterpret_cast<WORD*>(m_pIndices->Lock(true));
  // Each quad is two triangles sharing the diagonal from corner 0 to corner 2: character 1 gets 4,
  // 5, 6, 6, 7, 4. Indices count from the range's own first vertex, since DrawQuads passes the
  // range offset to the stream.
  for (UINT k = 0; k < characters; ++k) {
    const WORD base = static_cast<WORD>(4 * k);
    *pIndex++ = base;
    *pIndex++ = static_cast<WORD>(base + 1);
    *pIndex++ = static_cast<WORD>(base + 2);
    *pIndex++ = static_cast<WORD>(base + 2);
    *pIndex++ = static_cast<WORD>(base + 3);
    *pIndex++ = base;
  }
}

void CachedText::BuildVertices() {
  // Reset before the early returns, so that a build without buffer or font leaves nothing to draw.
  m_uQuadCount = 0;
  if (!m_pVertices) return;
  TextVertex* pVertex = reinterpret_cast<TextVertex*>(m_pVertices->Lock(true));
  const UINT maxQuads = std::min<UINT>(m_uCharacterCapacity, m_pVertices->GetSize() / (4 * sizeof(TextVertex)));
  if (!m_pFont || m_pFont->GetGlyphs().size() < 256) return;
  const std::vector<Font::Glyph>& glyphs = m_pFont->GetGlyphs();
  for (const TextItem& item : m_Items) {
    const D3DCOLOR color = PackTextColor(item.m_fRed, item.m_fGreen, item.m_fBlue, item.m_fAlpha);
    const float s = item.m_fScale;
    float cursor = 0.0f;
    const Font::Glyph* pPrevious = nullptr;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(item.m_Text.c_str()); *p; ++p) {
      const Font::Glyph& g = glyphs[*p];
      if (!g.m_bDefined) continue;
      // Tested before the write, so the range is not overrun. The return also abandons the
      // remaining items, and the flag limits the warning to one per object.
      if (m_uQuadCount == maxQuads) {
        if (!m_bOverflowLogged) {
          g_Log.Printf("Warning: CachedText holds more characters than its %u quads; the rest is not drawn\n",
                       maxQuads);
          m_bOverflowLogged = true;
        }
        return;
      }
      const float kern = pPrevious ? Kerning(*pPrevious, *p) : 0.0f;
      // The cursor stays in unscaled font units and the scale is applied once here. Position
      // 100.5, cursor 10, offset 1 and kerning -1 at scale 2 give 120.5. The glyph's offset shifts
      // this quad alone and does not enter the cursor.
      const float x = item.m_Position.x + (cursor + g.m_fXOffset + kern) * s;
      const float y = item.m_Position.y + g.m_fYOffset * s;
      const float x2 = x + g.m_fWidth * s, y2 = y + g.m_fHeight * s;
      // Corners run clockwise from the top left, the order the index pattern expects.
      pVertex[0] = {x, y, 0.0f, 1.0f, color, g.m_TexCoords[0].x, g.m_TexCoords[0].y};
      pVertex[1] = {x2, y, 0.0f, 1.0f, color, g.m_TexCoords[1].x, g.m_TexCoords[1].y};
      pVertex[2] = {x2, y2, 0.0f, 1.0f, color, g.m_TexCoords[2].x, g.m_TexCoords[2].y};
      pVertex[3] = {x, y2, 0.0f, 1.0f, color, g.m_TexCoords[3].x, g.m_TexCoords[3].y};
      pVertex += 4;
      ++m_uQuadCount;
      cursor += kern + g.m_fAdvance;
      pPrevious = &g;
    }
  }
}

void CachedText::Render() {
  if (m_uCharacterTotal == 0) return;
  if (!m_bBuilt) {
    // Clamped like the capacity itself; otherwise a text beyond kMaxCharacters would create new
    // buffers at every build. The spare room lets a text grow: 200 characters get 1200 quads.
    const UINT needed = std::min(m_uCharacterTotal, kMaxCharacters);
    if (!m_pVertices || !m_pIndices || m_uCharacterCapacity < needed)
      CreateBuffers(std::min(m_uCharacterTotal + kSpareCharacters, kMaxCharacters));
    BuildVertices();
    m_bBuilt = true;
  }
  if (m_uQuadCount == 0 || !GetDeviceStateCache()->GetDevice()) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // The pair restores what goes through the cache. Textures, stream, indices, FVF and shaders are
  // set directly on the device by DrawQuads and stay bound afterwards.
  pCache->PushStates();
  SetRenderStates();
  DrawQuads();
  pCache->PopStates();
}

void CachedText::SetRenderStates() {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // Glyph texture times vertex colour, for colour and alpha alike, so an item's colour tints its
  // glyphs and its alpha fades them.
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  const DWORD filter = m_bLinearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  pCache->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  pCache->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  pCache->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    pCache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pCache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  pCache->SetRenderState(D3DRS_LIGHTING, FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // The alpha reference and comparison are not set here, so those already in force apply.
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
}

void CachedText::DrawQuads() {
  IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice();
  if (!pDevice || !m_pVertices || !m_pIndices || m_uQuadCount == 0) return;
  pDevice->SetTexture(0, m_pFont ? m_pFont->GetTexture() : nullptr);
  pDevice->SetTexture(1, nullptr);
  pDevice->SetTexture(2, nullptr);
  // Both updates come before the buffers and offsets are read, because an update may be what
  // assigns them.
  m_pVertices->Update();
  m_pIndices->Update();
  if (!m_pVertices->GetVertexBuffer() || !m_pIndices->GetIndexBuffer()) return;
  pDevice->SetStreamSource(0, m_pVertices->GetVertexBuffer(), m_pVertices->GetOffset(), sizeof(TextVertex));
  pDevice->SetIndices(m_pIndices->GetIndexBuffer());
  pDevice->SetFVF(kFVF);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  // The vertex offset went to the stream in bytes, but the start index counts WORDs: byte offset
  // 1200 is index 600. Three quads make 12 vertices and 6 triangles.
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uQuadCount * 4, m_pIndices->GetOffset() / sizeof(WORD),
                                m_uQuadCount * 2);
}
