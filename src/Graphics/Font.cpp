/*
 * Turns a font file image into 256 glyph slots indexed by ANSI byte, a list of kerning pairs and
 * one atlas texture, and fills plain rectangles on screen. The file and resource loaders only
 * fetch bytes; both hand them to LoadFromMemory, which checks the header and glyph rectangles
 * before it changes a member. It then walks the file once in order: glyphs, kerning, image. The
 * texture's size is added to the memory counters of the shared device state cache. DrawRect needs
 * no loaded font and keeps its own static buffers.
 */
#include "Graphics/Font.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "D3DX9/D3DX9Tex.h"
#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Utils/CLogFile.h"
#include "Windows/Windows.h"

namespace {

// Little-endian, at any alignment: bytes 00 01 00 00 give 256. The shifts are done unsigned
// because a top byte of 0x80 or more shifted by 24 would not fit a signed int.
INT ReadInt(const BYTE* p) {
  return static_cast<INT>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
DWORD ReadDword(const BYTE* p) { return static_cast<DWORD>(ReadInt(p)); }
WORD ReadWord(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

// One UTF-16 unit to its byte in the system's ANSI code page.
unsigned char ToAnsi(WORD unit) {
  const WCHAR wide = unit;
  // This preset is the result when the conversion writes nothing, so the returned byte is defined
  // in that case too.
  char narrow = '?';
  WideCharToMultiByte(CP_ACP, 0, &wide, 1, &narrow, 1, nullptr, nullptr);
  return static_cast<unsigned char>(narrow);
}

// Returns false so that a failed check can log its reason and leave the loader in one statement.
bool Reject(const char* why) {
  g_Log.Printf("Error at function Font::LoadFromMemory: %s\n", why);
  return false;
}

}  // namespace

// Alpha goes to the top byte, then red, green and blue. For example (1, 0.5, 0, 1) gives
// 0xFFFF8000, since 0.5 * 255 + 0.5 is 128.
D3DCOLOR PackTextColor(float r, float g, float b, float a) {
  auto channel = [](float v) { return static_cast<DWORD>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

Font::~Font() {
  if (m_pTexture) m_pTexture->Release();
}

bool Font::LoadFromMemory(const void* pData, size_t size) {
  const BYTE* p = static_cast<const BYTE*>(pData);
  if (!p) return Reject("no data");
  if (size < kHeaderSize) return Reject("file is shorter than its 32-byte header");
  if (std::memcmp(p, "fnt0", 4) != 0) return Reject("not a font file (magic is not \"fnt0\")");
  if (p[4] < '0' || p[4] > '9' || p[5] != 0 || p[6] != 0 || p[7] != 0)
    return Reject("the wide-character flag is not one digit followed by three zero bytes");
  // Any digit passes the check above, but only '1' selects 16-bit character codes; the others read
  // one byte per glyph.
  const bool wide = p[4] == '1';
  const INT lineHeight = ReadInt(p + 8);
  const INT atlasWidth = ReadInt(p + 12);
  const INT atlasHeight = ReadInt(p + 16);
  const DWORD imageSize = ReadDword(p + 20);
  const DWORD glyphCount = ReadDword(p + 24);
  const DWORD kerningCount = ReadDword(p + 28);
  // The atlas size divides every texture coordinate; counts are summed in 64 bits so that a
  // hostile file cannot wrap the bounds check.
  if (atlasWidth <= 0 || atlasHeight <= 0) return Reject("atlas width or height is not positive");
  // With 100 glyphs, 10 kerning pairs and a 1000-byte image this is 32 + 3200 + 80 + 1000 = 4312.
  // Bytes beyond that are tolerated, a shorter file is not. The loops below rely on this check and
  // test no bounds themselves.
  const uint64_t needed = uint64_t{kHeaderSize} + uint64_t{kGlyphRecordSize} * glyphCount +
                          uint64_t{kKerningRecordSize} * kerningCount + imageSize;
  if (needed > size) return Reject("glyph, kerning or image data runs past the end of the file");

  // Every glyph rectangle lies inside the atlas (in 64 bits: the corners of a hostile record
  // may wrap 32).
  const BYTE* glyph = p + kHeaderSize;
  for (DWORD i = 0; i < glyphCount; ++i, glyph += kGlyphRecordSize) {
    const int64_t x = ReadInt(glyph + 12), y = ReadInt(glyph + 16), gw = ReadInt(glyph + 20), gh = ReadInt(glyph + 24);
    // A rectangle may touch the right or bottom edge, and may be empty.
    if (x < 0 || y < 0 || gw < 0 || gh < 0 || x + gw > atlasWidth || y + gh > atlasHeight)
      return Reject("a glyph rectangle lies outside the atlas");
  }

  m_nLineHeight = lineHeight;
  // One slot for each value of an unsigned char, so the indexing below cannot leave the vector.
  m_Glyphs.resize(256);
  const float w = static_cast<float>(atlasWidth), h = static_cast<float>(atlasHeight);
  // This pointer is not reset between the loops: after the glyphs it stands at the first kerning
  // record, and after those at the image data.
  const BYTE* rec = p + kHeaderSize;
  for (DWORD i = 0; i < glyphCount; ++i, rec += kGlyphRecordSize) {
    // The record is 32 bytes in both cases, so the other fields keep their offsets. When two
    // records give the same byte, the later one overwrites the rectangle and metrics.
    const unsigned char ch = wide ? ToAnsi(ReadWord(rec)) : rec[0];
    const float xOffset = static_cast<float>(ReadInt(rec + 4));
    const float yOffset = static_cast<float>(ReadInt(rec + 8));
    const float x = static_cast<float>(ReadInt(rec + 12));
    const float y = static_cast<float>(ReadInt(rec + 16));
    const float gw = static_cast<float>(ReadInt(rec + 20));
    const float gh = static_cast<float>(ReadInt(rec + 24));
    const float advance = static_cast<float>(ReadInt(rec + 28));
    Glyph& g = m_Glyphs[ch];
    // In a 256 x 128 atlas, a 16 x 16 glyph at (64, 32) spans 0.25 to 0.3125 across and 0.25 to
    // 0.375 down.
    g.m_TexCoords[0] = D3DXVECTOR2(x / w, y / h);
    g.m_TexCoords[1] = D3DXVECTOR2((x + gw) / w, y / h);
    g.m_TexCoords[2] = D3DXVECTOR2((x + gw) / w, (y + gh) / h);
    g.m_TexCoords[3] = D3DXVECTOR2(x / w, (y + gh) / h);
    g.m_fWidth = gw;
    g.m_fHeight = gh;
    g.m_fTexWidth = gw / w;
    g.m_fTexHeight = gh / h;
    g.m_fXOffset = xOffset;
    g.m_fYOffset = yOffset;
    g.m_fAdvance = advance;
    g.m_bDefined = true;
  }

  m_KerningPairs.clear();
  m_KerningPairs.reserve(kerningCount);
  for (DWORD i = 0; i < kerningCount; ++i, rec += kKerningRecordSize) {
    const KerningPair pair{ReadWord(rec), ReadWord(rec + 2), ReadInt(rec + 4)};
    m_KerningPairs.push_back(pair);
    // The key is signed, so a second character of 0xE9 is stored under -23; a lookup has to cast
    // the same way. A repeated pair keeps its last amount here, while the list above keeps both
    // records.
    m_Glyphs[ToAnsi(pair.m_First)].m_Kerning[static_cast<signed char>(ToAnsi(pair.m_Second))] = pair.m_nAmount;
  }

  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DTexture9* pTexture = nullptr;
  // One mip level, in the managed pool, which survives a device reset. The glyph coordinates are
  // fractions of the header's atlas size, so they hold even if the texture is created at another
  // size.
  const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      pCache->GetDevice(), rec, imageSize, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
      D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, nullptr, nullptr, &pTexture);
  if (FAILED(hr) || !pTexture) return false;
  // A second load replaces the atlas instead of leaking the first.
  if (m_pTexture) {
    const UINT old = GetTextureMemorySize(m_pTexture);
    // Capped at the counter's value, because an unsigned counter would wrap to a huge number
    // instead of stopping at 0.
    pCache->m_dwTotalVideoMemory -= std::min<DWORD>(old, pCache->m_dwTotalVideoMemory);
    pCache->m_dwLoadedTextureMemory -= std::min<DWORD>(old, pCache->m_dwLoadedTextureMemory);
    m_pTexture->Release();
  }
  m_pTexture = pTexture;
  const UINT bytes = GetTextureMemorySize(pTexture);
  pCache->m_dwTotalVideoMemory += bytes;
  pCache->m_dwLoadedTextureMemory += bytes;
  return true;
}

bool Font::LoadFromFile(const char* pPath) {
  // Through the file API, so that a Windows-style installation path (backslashes) opens too.
  HANDLE f = pPath ? CreateFileA(pPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr)
                   : INVALID_HANDLE_VALUE;
  if (f == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> data;
  // The file is gathered in 64 KB pieces until a read fails or returns nothing. An empty file
  // gives size 0, which LoadFromMemory rejects.
  BYTE chunk[65536];
  DWORD n = 0;
  while (ReadFile(f, chunk, sizeof chunk, &n, nullptr) && n > 0) data.insert(data.end(), chunk, chunk + n);
  CloseHandle(f);
  return LoadFromMemory(data.data(), data.size());
}

bool Font::LoadFromResource(const char* pName) {
  HRSRC hRes = FindResourceA(nullptr, pName, RT_RCDATA);
  if (!hRes) return false;
  HGLOBAL hData = LoadResource(nullptr, hRes);
  // A null pointer is passed on and rejected there as "no data". Locked resource memory belongs to
  // the module and needs no freeing.
  const void* pData = hData ? LockResource(hData) : nullptr;
  return LoadFromMemory(pData, SizeofResource(nullptr, hRes));
}

void Font::DrawRect(int x1, int y1, int x2, int y2, float r, float g, float b, float a) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  if (!pDevice) return;

  struct RectVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  // The vertices are already in screen pixels, so no transform applies to them.
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  // Shared by every caller and kept for the whole process.
  static std::shared_ptr<CManagedBuffer> s_pVertices, s_pIndices;
  if (!s_pVertices || !s_pIndices) {
    s_pVertices = GetVertexBufferManager()->CreateBuffer(4 * sizeof(RectVertex), fvf,
                                                         D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                         false, "Font::DrawRect");
    s_pIndices = GetIndexBufferManager()->CreateBuffer(6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                       D3DPOOL_DEFAULT, false, "Font::DrawRect");
    if (!s_pVertices || !s_pIndices) return;
    // Corners run top-left, top-right, bottom-left, bottom-right. The triangles share the edge 1-2
    // and, with x1 < x2 and y1 < y2, both wind clockwise.
    static const WORD kIndices[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(s_pIndices->Lock(true), kIndices, sizeof kIndices);
  }

  const D3DCOLOR color = PackTextColor(r, g, b, a);
  const RectVertex v[4] = {
      {static_cast<float>(x1), static_cast<float>(y1), 0, 1, color},
      {static_cast<float>(x2), static_cast<float>(y1), 0, 1, color},
      {static_cast<float>(x1), static_cast<float>(y2), 0, 1, color},
      {static_cast<float>(x2), static_cast<float>(y2), 0, 1, color},
  };
  std::memcpy(s_pVertices->Lock(true), v, sizeof v);

  // From here on there is no early return, so the states are restored even when the buffers turn
  // out to be missing.
  pCache->PushStates();
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetOverlayStates(TRUE);

  s_pVertices->Update();
  s_pIndices->Update();
  if (s_pVertices->GetVertexBuffer() && s_pIndices->GetIndexBuffer()) {
    pDevice->SetStreamSource(0, s_pVertices->GetVertexBuffer(), s_pVertices->GetOffset(), sizeof(RectVertex));
    pDevice->SetIndices(s_pIndices->GetIndexBuffer());
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);
    pDevice->SetFVF(fvf);
    for (DWORD stage = 0; stage <= 2; ++stage) pDevice->SetTexture(stage, nullptr);
    // The start index counts indices, not bytes: an offset of 12 bytes is index 6.
    pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_pIndices->GetOffset() / sizeof(WORD), 2);
  }
  pCache->PopStates();
}
