// The DXUtil helpers that draw and load through the render services.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/CManagedBuffer.h"
#include "Storage/CMainStorage.h"
#include "Utils/DXUtil.h"

namespace DXUtil {

namespace {

// The fields follow the order a flexible vertex format prescribes: transformed position, diffuse
// colour, texture coordinates. The device reads the bytes by kQuadFvf alone, so a field can only
// be added or moved together with that code.
struct TQuadVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
// Four floats, a colour and two floats make 16 + 4 + 8. The size is also the stride handed to the
// draw call, so padding would shift every vertex after the first.
static_assert(sizeof(TQuadVertex) == 28, "quad vertices are 28 bytes");
constexpr DWORD kQuadFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Without a diffuse colour in the vertices, the stage states of DrwaRect must take colour and
// alpha from the texture.
struct TRectVertex {
  float x, y, z, rhw;
  float u, v;
};
static_assert(sizeof(TRectVertex) == 24, "rectangle vertices are 24 bytes");
constexpr DWORD kRectFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

// DrwaRect's ranges, made on first use and kept for the process.
struct TRectRanges {
  std::shared_ptr<CManagedBuffer> vertices;
  std::shared_ptr<CManagedBuffer> indices;
  // Set before the ranges are made, so a failed creation is not repeated on every frame; DrwaRect
  // then returns without drawing for the rest of the process.
  bool tried = false;
};
TRectRanges s_rect;

// The ramp that every change starts from. Because it is taken once, calls do not compound: with
// the linear curve and factor 2, an entry of 1000 becomes 2000 however often it is set.
struct TGammaState {
  D3DGAMMARAMP saved{};
  bool toSave = true;
};
TGammaState s_gamma;

// The whole file, or false when it is missing, empty or short.
bool ReadStorageFile(const char* fileName, std::vector<BYTE>& data) {
  if (!fileName) return false;
  Storage::CMainStorage* pStorage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->Open(fileName);
  if (!pFile) return false;
  const int size = pFile->GetSize();
  // Also keeps a negative size from turning into a huge unsigned one in the resize.
  bool ok = size > 0;
  if (ok) {
    data.resize(static_cast<size_t>(size));
    pFile->Seek(0);
    // Only a result of 1 counts as a full read. After a failure the vector may already be resized,
    // so callers must not use it when false comes back.
    ok = pFile->Read(data.data(), size) == 1;
  }
  pStorage->Close(pFile);
  return ok;
}

}  // namespace

void DrawTexturedQuad(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom,
                      IDirect3DBaseTexture9* pTexture, BYTE alpha, D3DBLEND srcBlend, D3DBLEND destBlend,
                      bool alphaBlend, D3DCOLOR vertexColor) {
  if (!pDevice) return;
  // Direct3D 9 puts pixel centres on whole coordinates. Edges 0 and 2 become -0.5 and 1.5, which
  // enclose the centres 0 and 1, and a texture drawn at its own size maps texel to pixel without
  // blurring.
  const float l = left - 0.5f, t = top - 0.5f, r = right - 0.5f, b = bottom - 0.5f;
  const D3DCOLOR c = vertexColor;
  // Both triangles run clockwise on the screen, the winding that default culling keeps. An rhw of
  // 1 leaves the texture coordinates without perspective.
  const TQuadVertex vertices[6] = {
      {l, t, 0, 1, c, 0, 0}, {r, t, 0, 1, c, 1, 0}, {r, b, 0, 1, c, 1, 1},
      {l, t, 0, 1, c, 0, 0}, {r, b, 0, 1, c, 1, 1}, {l, b, 0, 1, c, 0, 1},
  };

  CDeviceStateCache* pCache = GetDeviceStateCache();
  // Each path from here must reach PopStates at the end; an early return in between would leave
  // the pushed level open.
  pCache->PushStates();
  // With wrapping, filtering at the border would mix in texels from the opposite edge.
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ZENABLE, FALSE);
  pCache->SetRenderState(D3DRS_DEPTHBIAS, 0);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  // A threshold left by earlier drawing could otherwise discard the pixels of a quad that is
  // fading out.
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend ? TRUE : FALSE);
  pCache->SetRenderState(D3DRS_SRCBLEND, srcBlend);
  pCache->SetRenderState(D3DRS_DESTBLEND, destBlend);
  pCache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);

  const DWORD alphaBits = static_cast<DWORD>(alpha) << 24;
  if (srcBlend == D3DBLEND_DESTCOLOR && destBlend == D3DBLEND_SRCCOLOR) {
    // The target is multiplied by twice the source, so mid-grey is the colour that changes
    // nothing: fading out means lerping towards it.
    pCache->SetRenderState(D3DRS_TEXTUREFACTOR, alphaBits | 0x7F7F7F);
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    // Stage 0 left the texture's alpha times the factor's as the current alpha a; this stage gives
    // colour x a + grey x (1 - a). With an opaque texel, alpha 255 keeps the colour and alpha 0
    // leaves 127, which scales the target by 2 x 127 / 255, about 0.996.
    pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    pCache->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    pCache->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    pCache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pCache->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  } else {
    // Only the alpha argument reads the factor here, so its colour bits stay 0. The colour comes
    // from the texture alone; the vertex colour counts only in the multiplying branch.
    pCache->SetRenderState(D3DRS_TEXTUREFACTOR, alphaBits);
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }

  pDevice->SetTexture(0, pTexture);
  pDevice->SetFVF(kQuadFvf);
  // The stage states above belong to the fixed-function pipeline and would have no effect under a
  // bound pixel shader.
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  // The vertices are consumed during the call, so a stack array is enough. Direct3D unbinds stream
  // 0 afterwards; a later draw from a buffer has to set its stream again.
  pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(TQuadVertex));
  pCache->PopStates();
}

void DrawTexturedQuadAlpha(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom,
                           IDirect3DBaseTexture9* pTexture, BYTE alpha, bool alphaBlend) {
  DrawTexturedQuad(pDevice, left, top, right, bottom, pTexture, alpha, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
                   alphaBlend, 0xFFFFFFFF);
}

void DrwaRect(IDirect3DDevice9* pDevice, float width, float height, IDirect3DBaseTexture9* pTexture) {
  if (!pDevice) return;
  TRectRanges& ranges = s_rect;
  if (!ranges.tried) {
    ranges.tried = true;
    ranges.vertices = GetVertexBufferManager()->CreateBuffer(4 * sizeof(TRectVertex), kRectFvf,
                                                             D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                             D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
    ranges.indices = GetIndexBufferManager()->CreateBuffer(6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                           D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
    // The corners are numbered top-left, top-right, bottom-left, bottom-right, and both index
    // triples run clockwise. The indices never depend on the size, so they are written once, while
    // the vertices are rewritten on each call.
    if (ranges.indices) {
      static const WORD kIndices[6] = {0, 1, 2, 1, 3, 2};
      std::memcpy(ranges.indices->Lock(true), kIndices, sizeof(kIndices));
    }
  }
  if (!ranges.vertices || !ranges.indices) return;

  const float r = width - 0.5f, b = height - 0.5f;
  const TRectVertex vertices[4] = {
      {-0.5f, -0.5f, 0, 1, 0, 0}, {r, -0.5f, 0, 1, 1, 0}, {-0.5f, b, 0, 1, 0, 1}, {r, b, 0, 1, 1, 1}};
  std::memcpy(ranges.vertices->Lock(true), vertices, sizeof(vertices));
  ranges.vertices->Update();
  ranges.indices->Update();
  // A buffer that could not be made (device lost, out of memory) has nothing to draw from.
  if (!ranges.vertices->GetVertexBuffer() || !ranges.indices->GetIndexBuffer()) return;

  // The stream starts at the range's byte offset, so indices 0 to 3 reach the right vertices
  // wherever the range lies in its buffer and the base vertex can stay 0.
  pDevice->SetStreamSource(0, ranges.vertices->GetVertexBuffer(), ranges.vertices->GetOffset(),
                           sizeof(TRectVertex));
  pDevice->SetIndices(ranges.indices->GetIndexBuffer());
  pDevice->SetFVF(kRectFvf);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetTexture(0, pTexture);
  pDevice->SetTexture(1, nullptr);
  pDevice->SetTexture(2, nullptr);

  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // Unlike DrawTexturedQuad, no factor takes part: the texture's own alpha is the blend weight.
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetOverlayStates(FALSE);
  pCache->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);

  // The offset is in bytes but the draw call counts indices: an offset of 120 starts at index 60.
  const UINT startIndex = ranges.indices->GetOffset() / sizeof(WORD);
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, startIndex, 2);
}

DWORD LinearGammaCurve(DWORD entry, float factor) {
  // A double holds a 32-bit entry exactly, which a float's 24-bit mantissa would not.
  const double value = static_cast<double>(entry) * factor;
  // Negative and NaN products fail the comparison and give 0. The upper bound comes before the
  // cast because converting a double beyond the DWORD range is undefined.
  return value > 0 ? static_cast<DWORD>(std::min(value, 4294967295.0)) : 0;
}

DWORD PowerGammaCurve(DWORD entry, float factor) {
  // Written as a negation so that a NaN factor also keeps the entry.
  if (!(factor > 0)) return entry;
  // Factors above 1 brighten the middle and leave both ends in place: with factor 2, entry 16384
  // becomes 32767, while 0 and 65535 stay.
  const double value = 65535.0 * std::pow(static_cast<double>(entry) / 65535.0, 1.0 / factor);
  return value > 0 ? static_cast<DWORD>(std::min(value, 4294967295.0)) : 0;
}

void SetGammaRamp(IDirect3DDevice9* pDevice, GammaCurve curve, float factor) {
  if (!pDevice || !curve) return;
  TGammaState& g = s_gamma;
  // The save has to precede the first change, or the altered ramp would become the baseline.
  if (g.toSave) {
    // Kept whole: a calibrated ramp uses all 16 bits of every entry.
    pDevice->GetGammaRamp(0, &g.saved);
    g.toSave = false;
  }
  // A copy is altered, so the saved ramp stays intact for later calls and for RestoreGammaRamp.
  D3DGAMMARAMP ramp = g.saved;
  WORD* const channels[3] = {ramp.red, ramp.green, ramp.blue};
  for (WORD* channel : channels) {
    for (int i = 2; i < 256; ++i) {
      // A curve that overshoots stays at the top instead of wrapping to a dark entry.
      channel[i] = static_cast<WORD>(std::min<DWORD>(curve(channel[i], factor), 0xFFFF));
    }
  }
  pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

bool RestoreGammaRamp(IDirect3DDevice9* pDevice) {
  if (!pDevice || s_gamma.toSave) return false;
  // The ramp stays marked as saved, so a later SetGammaRamp starts from the same baseline instead
  // of reading the device again.
  pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &s_gamma.saved);
  return true;
}

IDirect3DTexture9* CreateTextureFromStorage(const char* fileName, UINT width, UINT height, UINT mipLevels,
                                            D3DFORMAT format, D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<BYTE> data;
  if (!ReadStorageFile(fileName, data)) return nullptr;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DTexture9* pTexture = nullptr;
  // D3DX decodes the bytes during the call, so the vector may go at return. The managed pool lets
  // the texture survive a device reset without being loaded again.
  const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      pCache->GetDevice(), data.data(), static_cast<UINT>(data.size()), width, height, mipLevels, 0, format,
      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, pSrcInfo, nullptr, &pTexture);
  if (FAILED(hr)) return nullptr;
  if (pTexture) {
    const UINT size = GetTextureMemorySize(pTexture);
    // The loaded textures are part of the total, so both counters rise by the same size.
    pCache->m_dwTotalVideoMemory += size;
    pCache->m_dwLoadedTextureMemory += size;
  }
  return pTexture;
}

IDirect3DCubeTexture9* CreateCubeTextureFromStorage(const char* fileName) {
  std::vector<BYTE> data;
  if (!ReadStorageFile(fileName, data)) return nullptr;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DCubeTexture9* pTexture = nullptr;
  // This short form leaves edge length, mip levels and format to D3DX and uses the managed pool.
  const HRESULT hr = D3DXCreateCubeTextureFromFileInMemory(pCache->GetDevice(), data.data(),
                                                           static_cast<UINT>(data.size()), &pTexture);
  if (FAILED(hr)) return nullptr;
  if (pTexture) {
    const UINT size = GetCubeTextureMemorySize(pTexture);
    pCache->m_dwTotalVideoMemory += size;
    pCache->m_dwLoadedTextureMemory += size;
  }
  return pTexture;
}

D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3& point) {
  constexpr float kMinW = 1e-6f;
  constexpr float kLimit = 1e6f;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  D3DXMATRIX m;
  // D3DX multiplies row vectors from the left, so view must stand before projection.
  D3DXMatrixMultiply(&m, pCache->GetTransform(D3DTS_VIEW), pCache->GetTransform(D3DTS_PROJECTION));
  D3DXVECTOR4 v;
  D3DXVec3Transform(&v, &point, &m);

  // Without a device or a readable viewport the size stays 0 by 0, and finite coordinates then
  // come out as 0.
  D3DVIEWPORT9 viewport{};
  if (IDirect3DDevice9* pDevice = pCache->GetDevice()) {
    if (FAILED(pDevice->GetViewport(&viewport))) viewport = D3DVIEWPORT9{};
  }
  float w = v.w;
  if (!(std::fabs(w) >= kMinW)) w = w > 0 ? kMinW : -kMinW;  // 0 and NaN count as behind
  // The range -1 to 1 maps to 0 to the width: x / w = 0.5 on 800 pixels gives 600. The next line
  // also flips y, since clip space points up and the screen down: y / w = 0.5 on 600 pixels gives
  // 150.
  const float x = (v.x / w + 1.0f) * 0.5f * static_cast<float>(viewport.Width);
  const float y = (0.5f - (v.y / w) * 0.5f) * static_cast<float>(viewport.Height);
  // fmax/fmin also turn a NaN coordinate into a bound.
  return D3DXVECTOR3(std::fmin(std::fmax(x, -kLimit), kLimit), std::fmin(std::fmax(y, -kLimit), kLimit), v.z);
}

}  // namespace DXUtil
