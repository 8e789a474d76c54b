/*
 * Blurs a source texture by averaging several slightly shifted copies of it, pass after pass.
 * SetLevel or SetParameters chooses passes, samples and spread; Render then saves the caller's
 * targets, runs the passes and puts the targets back. A pass splits its samples into draws, with
 * DrawMultiQuad where several texture units can share one draw and DrawSingleQuad otherwise. The
 * offsets come from a table shared by all blurs. A failure while rendering clears m_bValid, after
 * which Render returns null for good.
 */
#include "Graphics/BlurRender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Graphics/CDeviceStateCache.h"
#include "Graphics/CManagedTexture.h"
#include "Utils/CLogFile.h"
#include "Windows/WinCrt.h"

std::vector<D3DXVECTOR2> g_RandomBlurOffsets;
// In order: level threshold, full passes, full samples and spread step, as SetLevel reads them.
RandomBlurLevelSettings g_RandomBlurLevelSettings = {5, 5, 4, 0.0001f};

namespace {

void LogError(unsigned line) { g_Log.Printf("Error in %s, line %u\n", __FILE__, line); }

// One normal sample from two C-library random values (the cosine branch of Box-Muller); the
// logarithm sees 0.0001 to 0.9999, never 0.
float Gaussian(int v, int a) {
  // A v of 0 gives a radius of about 4.29 and 32767 one of about 0.014, so no offset in the table
  // lies farther out than 4.29 before the spread scales it.
  const float r = std::sqrt(-2.0f * std::log(static_cast<float>(v) * 0.000030512405f + 0.0001f));
  const float angle = static_cast<float>(a) * 2.0f * D3DX_PI / 32767.0f;
  return r * std::cos(angle);
}

// Out of line, so that the compiler does not follow the holder's last release into a delete
// through the second base and warn about it.
__attribute__((noinline)) void ReleaseHolder(RefCounter* pHolder) { pHolder->Release(); }

// A caller drawing without a depth surface is no failure: there is simply none to put back.
HRESULT GetDepthSurface(IDirect3DDevice9* pDevice, IDirect3DSurface9** ppSurface) {
  const HRESULT hr = pDevice->GetDepthStencilSurface(ppSurface);
  return hr == D3DERR_NOTFOUND ? D3D_OK : hr;
}

// Clamping comes first so that the cast stays within a byte; the 0.5 rounds to nearest. A weight
// of 0.25 gives 64.25, hence 64.
BYTE WeightByte(float w) {
  if (w >= 1.0f) return 255;
  if (w <= 0.0f) return 0;
  return static_cast<BYTE>(static_cast<int>(w * 255.0f + 0.5f));
}

}  // namespace

CRandomBlur::CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int height, int width, int,
                         bool useWeightFactor)
    : m_pDevice(pDevice), m_pSource(pSource), m_bUseWeightFactor(useWeightFactor) {
  // The device state must be readable for every later Render.
  if (!m_pDevice) {
    m_bValid = false;
  } else {
    // This is only a trial of the three queries. ReleaseSaved drops the references again at once,
    // so that the blur does not hold the caller's surfaces between renders.
    if (FAILED(m_pDevice->GetRenderTarget(0, &m_pSavedTarget))) {
      LogError(612);
      m_bValid = false;
    }
    if (FAILED(GetDepthSurface(m_pDevice, &m_pSavedDepth))) {
      LogError(619);
      m_bValid = false;
    }
    if (FAILED(m_pDevice->GetViewport(&m_SavedViewport))) m_bValid = false;
    ReleaseSaved();
  }

  D3DSURFACE_DESC desc{};
  // Without a readable source the description is all zero, which leads to a zero size unless the
  // caller gave one, and to the A8R8G8B8 fallback below.
  if (!m_pSource || FAILED(m_pSource->GetLevelDesc(0, &desc))) desc = D3DSURFACE_DESC{};
  UINT w = desc.Width, h = desc.Height;
  if (w == 0 || h == 0) g_Log.Printf("CRandomBlur constructor. Width: %u; Height: %u\n", w, h);
  // The caller's size counts only if both values are set, and its sign is dropped: width -256 with
  // height 128 gives 256 by 128, while width 0 with height 128 keeps the source's size.
  if (width != 0 && height != 0) {
    // In 64 bits: the magnitude of INT_MIN does not fit an int.
    w = static_cast<UINT>(std::llabs(static_cast<long long>(width)));
    h = static_cast<UINT>(std::llabs(static_cast<long long>(height)));
  }
  if (w == 0 || h == 0) g_Log.Printf("CRandomBlur constructor. Width: %u; Height: %u\n", w, h);

  const D3DFORMAT format = desc.Format != D3DFMT_UNKNOWN ? desc.Format : D3DFMT_A8R8G8B8;
  for (CManagedTexture*& pTarget : m_pTargets) {
    pTarget = new CManagedTexture(w, h, 1, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    // The blur holds its own reference on each target; the destructor gives it back through
    // ReleaseHolder.
    pTarget->AddRef();
  }
  m_QuadRect = {0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  m_Viewport = {0, 0, w, h, 0.0f, 1.0f};

  g_RandomBlurOffsets.resize(kOffsetCount);
  for (D3DXVECTOR2& offset : g_RandomBlurOffsets) {
    // Separate declarations fix the order of the four random values, so the same seed gives the
    // same table. As arguments of one call their order would be unspecified.
    const int v1 = crt_rand(), a1 = crt_rand();
    const int v2 = crt_rand(), a2 = crt_rand();
    offset.x = Gaussian(v2, a2);
    offset.y = Gaussian(v1, a1);
  }
  g_RandomBlurLevelSettings = {5, 5, 4, 0.0001f};

  D3DCAPS9 caps{};
  m_nTextureUnits = 1;
  if (m_pDevice && SUCCEEDED(m_pDevice->GetDeviceCaps(&caps)))
    m_nTextureUnits = static_cast<int>(caps.MaxSimultaneousTextures);
  // A vertex holds x, y, z, rhw and one u, v pair for each texture unit: 8 units make 20 floats,
  // or 80 bytes. The array has room for the six vertices of one quad.
  m_uStrideFloats = static_cast<UINT>(4 + 2 * std::max(m_nTextureUnits, 0));
  m_uStrideBytes = m_uStrideFloats * sizeof(float);
  m_Vertices.assign(6 * m_uStrideFloats, 0.0f);
}

CRandomBlur::~CRandomBlur() {
  ReleaseSaved();
  for (CManagedTexture*& pTarget : m_pTargets) {
    if (pTarget) ReleaseHolder(pTarget);
    pTarget = nullptr;
  }
}

IDirect3DTexture9* CRandomBlur::GetTarget(int index) {
  return index >= 0 && index < 2 && m_pTargets[index] ? m_pTargets[index]->GetTexture() : nullptr;
}

// Negative counts become 0, which makes Render hand back the source. A change of value marks the
// earlier result as out of date, while setting the same values again keeps it valid.
void CRandomBlur::SetParameters(int passes, int samples, float spread) {
  passes = std::max(passes, 0);
  samples = std::max(samples, 0);
  if (passes != m_nPasses || samples != m_nSamples || spread != m_fSpread) m_bResultValid = false;
  m_nPasses = passes;
  m_nSamples = samples;
  m_fSpread = spread;
}

// Below the threshold the counts grow with the level at a tiny fixed spread; from the threshold on
// they stay at full and the spread grows instead. With the default settings level 8 gives 5
// passes, 4 samples and a spread of 3 * 0.0001 + 0.000001 = 0.000301.
void CRandomBlur::SetLevel(int level) {
  if (level != m_nLevel) m_bResultValid = false;
  m_nLevel = level;
  const RandomBlurLevelSettings& s = g_RandomBlurLevelSettings;
  if (level <= 0) {
    m_nPasses = m_nSamples = 0;
    m_fSpread = 0.0f;
  } else if (level < s.m_nLevelThreshold) {
    // The level is positive and below the threshold here, so the divisor cannot be zero. Fractions
    // are cut off: level 3 gives 3 passes and 12 / 5 = 2 samples, and level 1 gives 0 samples, so
    // no blur.
    m_nPasses = static_cast<int>(static_cast<float>(s.m_nFullPasses * level) / s.m_nLevelThreshold);
    m_nSamples = static_cast<int>(static_cast<float>(s.m_nFullSamples * level) / s.m_nLevelThreshold);
    m_fSpread = 0.000001f;
  } else {
    m_nPasses = s.m_nFullPasses;
    m_nSamples = s.m_nFullSamples;
    m_fSpread = static_cast<float>(level - s.m_nLevelThreshold) * s.m_fSpreadStep + 0.000001f;
  }
}

// The saved surfaces hold a reference while a render runs, so that they cannot go away while
// the blur's own targets are bound.
HRESULT CRandomBlur::SaveRenderTarget() {
  // References left from an earlier save must go first, or the new pointers would overwrite them
  // and leak the surfaces.
  ReleaseSaved();
  HRESULT hr = m_pDevice->GetRenderTarget(0, &m_pSavedTarget);
  if (SUCCEEDED(hr)) hr = GetDepthSurface(m_pDevice, &m_pSavedDepth);
  if (SUCCEEDED(hr)) hr = m_pDevice->GetViewport(&m_SavedViewport);
  return hr;
}

void CRandomBlur::ReleaseSaved() {
  if (m_pSavedTarget) m_pSavedTarget->Release();
  if (m_pSavedDepth) m_pSavedDepth->Release();
  m_pSavedTarget = m_pSavedDepth = nullptr;
}

bool CRandomBlur::RestoreRenderTarget() {
  // A blur built without a device has nothing to put back.
  if (!m_pDevice) {
    m_bValid = false;
    return false;
  }
  bool ok = true;
  // The viewport comes last because binding a render target resets it to the full size of that
  // target. The saved pointers are cleared afterwards, so each restore needs a save of its own.
  if (FAILED(m_pDevice->SetRenderTarget(0, m_pSavedTarget))) {
    LogError(1058);
    ok = false;
  } else if (FAILED(m_pDevice->SetDepthStencilSurface(m_pSavedDepth)) ||
             FAILED(m_pDevice->SetViewport(&m_SavedViewport))) {
    LogError(1064);
    ok = false;
  }
  ReleaseSaved();
  if (!ok) m_bValid = false;
  return ok;
}

IDirect3DTexture9* CRandomBlur::Render() {
  if (!m_bValid) return nullptr;
  if (FAILED(SaveRenderTarget())) {
    ReleaseSaved();
    m_bValid = false;
    return nullptr;
  }
  // A zero count or a spread near zero means there is nothing to blur. The 0.000001 that SetLevel
  // adds to the spread lies just above this limit, so low levels still pass it.
  if (m_nSamples > 0 && m_nPasses > 0 && std::fabs(m_fSpread) >= 0.0000001f) {
    // A failed pass leaves the blur's target bound: put the caller's back before giving up.
    if (FAILED(RenderPass(m_pSource, 0, 0))) {
      LogError(1097);
      m_bValid = false;
      RestoreRenderTarget();
      return nullptr;
    }
    // Each pass reads the target that the one before it wrote: pass 1 reads 0 and writes 1, pass 2
    // reads 1 and writes 0. A texture must not be sampled while it is the render target, so the
    // two indices have to differ.
    for (int i = 1; i < m_nPasses; ++i) {
      if (FAILED(RenderPass(GetTarget(1 - i % 2), i % 2, i))) {
        LogError(1106);
        m_bValid = false;
        RestoreRenderTarget();
        return nullptr;
      }
    }
    if (!RestoreRenderTarget()) return nullptr;
    m_bResultValid = true;
    // The last pass wrote to this index: after 3 passes it is target 0, after 4 it is target 1.
    return GetTarget((m_nPasses - 1) % 2);
  }
  // The caller gets its own source back, and m_bResultValid stays as it was.
  RestoreRenderTarget();
  return m_pSource;
}

// Each pass takes its own run of the table: with 4 samples pass 2 uses entries 8 to 11, wrapping
// at the table's end. Subtracting the mean makes the offsets of a pass cancel out, so the picture
// does not drift. The added half texel lines texel centres up with pixel centres, as Direct3D 9
// needs for screen-space quads.
D3DXVECTOR2 CRandomBlur::SampleOffset(int pass, int sample, const D3DXVECTOR2& mean) const {
  const D3DXVECTOR2& s = g_RandomBlurOffsets[static_cast<size_t>(pass * m_nSamples + sample) % kOffsetCount];
  return D3DXVECTOR2((s.x - mean.x) * m_fSpread + 0.5f / static_cast<float>(m_QuadRect.right),
                     (s.y - mean.y) * m_fSpread + 0.5f / static_cast<float>(m_QuadRect.bottom));
}

HRESULT CRandomBlur::RenderPass(IDirect3DTexture9* pSource, int target, int pass) {
  m_nLastPassDraws = 0;
  IDirect3DTexture9* pTarget = GetTarget(target);
  if (!pSource || !pTarget) {
    LogError(778);
    m_bValid = false;
    return E_FAIL;
  }
  IDirect3DSurface9* pLevel = nullptr;
  HRESULT hr = pTarget->GetSurfaceLevel(0, &pLevel);
  // The device keeps its own reference to a bound surface, so the local one can be released right
  // after. The depth surface is unbound because the quads use no depth test and the caller's might
  // be smaller than this target.
  if (SUCCEEDED(hr)) hr = m_pDevice->SetRenderTarget(0, pLevel);
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(nullptr);
  if (pLevel) pLevel->Release();
  if (FAILED(hr)) {
    LogError(778);
    m_bValid = false;
    return hr;
  }
  // This has to follow SetRenderTarget, which resets the viewport.
  hr = m_pDevice->SetViewport(&m_Viewport);
  if (FAILED(hr)) {
    D3DSURFACE_DESC desc{};
    pSource->GetLevelDesc(0, &desc);
    g_Log.Printf("ViewPort.W = %i, ViewPort.H = %i \n", static_cast<int>(m_Viewport.Width),
                 static_cast<int>(m_Viewport.Height));
    g_Log.Printf(" Texture.W = %i,  Texture.H = %i \n", static_cast<int>(desc.Width), static_cast<int>(desc.Height));
    LogError(794);
    m_bValid = false;
    return hr;
  }
  // The draws below add to what is in the target, so it must start out black.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);

  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ZENABLE, FALSE);

  // The weights of all samples sum to 1: four samples count 0.25 each. Render calls this only with
  // at least one sample, so the division is sound.
  float w = 1.0f / static_cast<float>(m_nSamples);
  D3DXVECTOR2 sum(0, 0);
  for (int k = 0; k < m_nSamples; ++k)
    sum += g_RandomBlurOffsets[static_cast<size_t>(pass * m_nSamples + k) % kOffsetCount];
  const D3DXVECTOR2 mean = sum / static_cast<float>(m_nSamples);
  hr = S_OK;
  // A failed draw ends the loop rather than the method, so that PopStates still matches
  // PushStates.
  for (int c = 0; c < m_nSamples && SUCCEEDED(hr);) {
    const int remaining = m_nSamples - c;
    // The factor builds up per draw, not per sample: a factor of 0.5 with four single draws gives
    // 0.125, 0.0625 and so on, while the default of 1 changes nothing.
    if (m_bUseWeightFactor) w *= m_fWeightFactor;
    // With 4 texture units, 5 samples become one draw of 4 and one single quad.
    if (remaining < 2 || m_nTextureUnits < 2) {
      const D3DXVECTOR2 offset = SampleOffset(pass, c, mean);
      hr = DrawSingleQuad(w, offset.x, offset.y, pSource);
      c += 1;
    } else {
      const int m = std::min(m_nTextureUnits, remaining);
      hr = DrawMultiQuad(c, m, pass, pSource, w);
      c += m;
    }
    ++m_nLastPassDraws;
  }
  pCache->PopStates();
  return hr;
}

// The weight becomes a grey texture factor: 0.25 gives 0x40404040 with alphaToo and 0xFF404040
// without. DrawMultiQuad needs it in alpha as well, since its later stages multiply by alpha.
void CRandomBlur::SetWeightFactor(float weight, bool alphaToo) {
  const DWORD g = WeightByte(weight);
  GetDeviceStateCache()->SetRenderState(D3DRS_TEXTUREFACTOR, (alphaToo ? g : 255u) << 24 | g << 16 | g << 8 | g);
}

HRESULT CRandomBlur::DrawSingleQuad(float weight, float du, float dv, IDirect3DTexture9* pSource) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const float x0 = static_cast<float>(m_QuadRect.left), y0 = static_cast<float>(m_QuadRect.top);
  const float x1 = static_cast<float>(m_QuadRect.right), y1 = static_cast<float>(m_QuadRect.bottom);
  struct Vertex {
    float x, y, z, rhw, u, v;
  };
  // Two triangles cover the whole target, with the source shifted by du, dv. Coordinates can leave
  // the range 0 to 1 at the edges, where MIRROR addressing reflects the picture instead of
  // bringing in the opposite side.
  const Vertex v[6] = {
      {x0, y0, 0, 1, du, dv},         {x1, y0, 0, 1, du + 1, dv},     {x1, y1, 0, 1, du + 1, dv + 1},
      {x0, y0, 0, 1, du, dv},         {x1, y1, 0, 1, du + 1, dv + 1}, {x0, y1, 0, 1, du, dv + 1},
  };
  m_pDevice->SetTexture(0, pSource);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  SetWeightFactor(weight, false);
  // At full weight the multiplication would change nothing, so the texture colour is taken as it
  // is.
  if (std::fabs(1.0f - weight) < 0.00001f) {
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  } else {
    pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  }
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  // Disabling stage 1 ends the stage chain, so stages set up by an earlier DrawMultiQuad have no
  // effect.
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ZENABLE, FALSE);
  pCache->SetRenderState(D3DRS_DEPTHBIAS, 0);
  m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(Vertex));
  // The next pass may render into this very texture, so it must not stay bound as a source.
  m_pDevice->SetTexture(0, nullptr);
  return hr;
}

HRESULT CRandomBlur::DrawMultiQuad(int first, int count, int pass, IDirect3DTexture9* pSource, float weight) {
  // More samples than texture units would write past a vertex's stride into the next vertex.
  if (count < 2 || count > m_nTextureUnits) return E_FAIL;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  const float x0 = static_cast<float>(m_QuadRect.left), y0 = static_cast<float>(m_QuadRect.top);
  const float x1 = static_cast<float>(m_QuadRect.right), y1 = static_cast<float>(m_QuadRect.bottom);
  const float corners[6][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1},
                               {x0, y0, 0, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
  D3DXVECTOR2 sum(0, 0);
  // The mean covers all samples of the pass, not just this draw's share, so it equals the one in
  // RenderPass and the offsets cancel over the whole pass.
  for (int k = 0; k < m_nSamples; ++k)
    sum += g_RandomBlurOffsets[static_cast<size_t>(pass * m_nSamples + k) % kOffsetCount];
  const D3DXVECTOR2 mean = sum / static_cast<float>(m_nSamples);
  for (int i = 0; i < 6; ++i) {
    float* p = &m_Vertices[i * m_uStrideFloats];
    p[0] = corners[i][0];
    p[1] = corners[i][1];
    p[2] = 0.0f;
    p[3] = 1.0f;
    // Coordinate sets from count upwards keep old values; no stage reads them, because the chain
    // is cut at stage count below.
    for (int j = 0; j < count; ++j) {
      const D3DXVECTOR2 offset = SampleOffset(pass, first + j, mean);
      p[4 + 2 * j] = offset.x + corners[i][2];
      p[5 + 2 * j] = offset.y + corners[i][3];
    }
  }
  SetWeightFactor(weight, true);
  for (int j = 0; j < count; ++j) {
    const DWORD stage = static_cast<DWORD>(j);
    m_pDevice->SetTexture(stage, pSource);
    pCache->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    pCache->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    pCache->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    if (j == 0) {
      pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    } else {
      // MODULATEALPHA_ADDCOLOR yields current colour + current alpha * texture colour. Every stage
      // passes the factor's alpha on, so each texture is added with the same weight: at 0.25, four
      // stages give 0.25 * (t0 + t1 + t2 + t3).
      pCache->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_CURRENT);
      pCache->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_TEXTURE);
      pCache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
    }
    pCache->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    pCache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  }
  // The fixed-function pipeline has stages 0 to 7, so after eight textures there is no stage left
  // to disable.
  if (count < 8) {
    pCache->SetTextureStageState(static_cast<DWORD>(count), D3DTSS_COLOROP, D3DTOP_DISABLE);
    pCache->SetTextureStageState(static_cast<DWORD>(count), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  pCache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  pCache->SetRenderState(D3DRS_ZENABLE, FALSE);
  pCache->SetRenderState(D3DRS_DEPTHBIAS, 0);
  // The format follows the number of units, not count, because the vertices are laid out with the
  // full stride.
  m_pDevice->SetFVF(GetTextureFVF(m_nTextureUnits));
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), m_uStrideBytes);
  for (int j = 0; j < count; ++j) m_pDevice->SetTexture(static_cast<DWORD>(j), nullptr);
  return hr;
}

// The texture count sits in its own bit field of the FVF: 4 becomes 0x400, or 0x404 with XYZRHW.
// Each set has two floats by default, which matches the u, v pairs in m_Vertices.
DWORD CRandomBlur::GetTextureFVF(int textureCount) {
  if (textureCount < 1 || textureCount > 8) {
    g_Log.Printf("CRandomBlur::GetTextureFVF bad texture count %d.\n", textureCount);
    return D3DFVF_XYZRHW;
  }
  return D3DFVF_XYZRHW | (static_cast<DWORD>(textureCount) << D3DFVF_TEXCOUNT_SHIFT);
}
