/*
 * Draws a full-target quad that combines two textures and leaves the result in a third, then gives
 * the device back its render target and depth surface. Render picks a technique if one is pending,
 * moves the texture coordinates stored in the vertices, and hands over to Draw. Picking runs the
 * Set...States helpers against ValidateDevice, and Draw later uses those same helpers, so a change
 * to one affects both the check and the picture. A target must have been accepted by SetTexture
 * before Render can succeed. Pipeline states go through the shared state cache between a push and
 * a pop.
 */
#include "Graphics/TextureMixer.h"

#include <cmath>

#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Utils/CLogFile.h"

namespace {

void LogError(unsigned line) { g_Log.Printf("Error in %s, line %u\n", __FILE__, line); }

// These techniques draw the quad twice, the second time blending over the first; the others
// combine both textures in one draw using two texture stages.
bool IsTwoPass(DWORD technique) { return technique == 2 || technique == 4 || technique == 5; }

}  // namespace

// The texture pointers are stored without adding a reference, so the caller must keep the textures
// alive while the mixer uses them. A null target is accepted here, but Render then fails until
// SetTexture supplies one.
TextureMixer::TextureMixer(IDirect3DBaseTexture9* pFirst, IDirect3DBaseTexture9* pSecond, IDirect3DTexture9* pTarget)
    : m_Timer(GetGlobalTimer()), m_pFirst(pFirst), m_pSecond(pSecond) {
  if (pTarget) SetTexture(pTarget);
  // Two triangles share the diagonal from corner 0 to corner 2, using the corner order laid down
  // in BuildVertices.
  m_Indices = {0, 1, 2, 2, 3, 0};
  m_wIndexCount = static_cast<WORD>(m_Indices.size());
}

WORD TextureMixer::SetTexture(IDirect3DTexture9* pTarget) {
  m_pTarget = pTarget;
  D3DSURFACE_DESC desc{};
  // Without a readable target the quad is emptied, which is what makes Render return E_FAIL before
  // it touches the device.
  if (!pTarget || FAILED(pTarget->GetLevelDesc(0, &desc))) {
    m_Vertices.clear();
    m_wVertexCount = 0;
    return 0;
  }
  // A new target of the same size keeps the existing quad, so scrolling carries on without a jump.
  // It also means that changed repeat factors take effect only when the quad is next rebuilt. The
  // empty check forces a rebuild after a failed target, even if the size matches the old viewport.
  if (!m_Vertices.empty() && desc.Width == m_Viewport.Width && desc.Height == m_Viewport.Height)
    return m_wVertexCount;
  m_Viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
  BuildVertices();
  return m_wVertexCount;
}

// Positions are already in pixels (rhw is 1), so no matrices apply. The corners run top left, top
// right, bottom right, bottom left; AdvanceTextureCoordinates and the index list both depend on
// that order. For a 256 by 128 target with a first repeat of 2, corner 2 sits at (256, 128) with
// first coordinates (2, 2). Rebuilding discards any scroll or rotation gathered so far.
void TextureMixer::BuildVertices() {
  const float w = static_cast<float>(m_Viewport.Width), h = static_cast<float>(m_Viewport.Height);
  const float r0 = m_fRepeat0, r1 = m_fRepeat1;
  m_Vertices = {
      {0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
      {w, 0, 0, 1, 0xFFFFFFFF, 0, r0, 0, r1, 0},
      {w, h, 0, 1, 0xFFFFFFFF, 0, r0, r0, r1, r1},
      {0, h, 0, 1, 0xFFFFFFFF, 0, 0, r0, 0, r1},
  };
  m_wVertexCount = static_cast<WORD>(m_Vertices.size());
}

// Nothing is validated here: the next Render does that, and GetTechnique reports the previous
// choice until it succeeds. Clearing the mask lets refusals be logged afresh for the new mode.
void TextureMixer::SetMode(DWORD mode) {
  m_dwMode = mode;
  m_bRechoose = true;
  m_dwLoggedRefusals = 0;
}

// A device that keeps refusing is asked again on every call; saying so once is enough.
// Key 0 is the two-stage check of technique 2, keys 1-5 the techniques.
void TextureMixer::LogRefusal(DWORD key, HRESULT hr) {
  // Each key owns one bit, so key 4 tests and sets 0x10 without silencing the other messages.
  if (m_dwLoggedRefusals & (1u << key)) return;
  m_dwLoggedRefusals |= 1u << key;
  if (key == 0)
    g_Log.Printf("TextureMixer: this device doesn't support mix two textures in two stages\n");
  else
    g_Log.Printf("TextureMixer: ValidateDevice on tech %u failed(Error: %s)\n", static_cast<unsigned>(key),
                 DXGetErrorStringA(hr));
}

HRESULT TextureMixer::ChooseTechnique() {
  DWORD choice;
  // Modes 2 and 1 take precedence over the texture alpha flag, which is read only here; flipping
  // it later has no effect until SetMode requests a new choice.
  if (m_dwMode == 2)
    choice = 5;
  else if (m_dwMode == 1)
    choice = 4;
  else if (m_bUseTextureAlpha)
    choice = 3;
  else
    choice = Validate(1) ? 1 : 2;
  // Technique 1 has already passed validation when it is chosen, so only the others are checked
  // here. On failure the pending flag stays set and the old technique is kept, so the next Render
  // tries again.
  if (choice != 1 && !Validate(choice)) return E_FAIL;
  m_dwTechnique = choice;
  m_bRechoose = false;
  return S_OK;
}

// Validation checks the very states the technique draws with: the pass states below serve both.
bool TextureMixer::Validate(DWORD technique) {
  // With no second texture there is no device to ask through it, and the technique is accepted
  // unchecked.
  if (!m_pSecond) return true;
  IDirect3DDevice9* pDevice = nullptr;
  if (technique == 4) {
    pDevice = GetDeviceStateCache()->GetDevice();
    if (!pDevice) return false;
    // GetDevice on a texture returns a counted reference, while this branch takes its own, so the
    // single Release below balances both paths.
    pDevice->AddRef();
  } else if (FAILED(m_pSecond->GetDevice(&pDevice)) || !pDevice) {
    return false;
  }
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // The trial states are undone by the matching pop, whatever the outcome of the check.
  pCache->PushStates();
  const bool ok = ValidateCurrent(pDevice, technique);
  pCache->PopStates();
  pDevice->Release();
  return ok;
}

// Leaves its trial states in place on every return and relies on Validate to push and pop around
// it. Each case ends with its last configuration set up, and the shared ValidateDevice call at the
// bottom judges that one.
bool TextureMixer::ValidateCurrent(IDirect3DDevice9* pDevice, DWORD technique) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  DWORD passes = 0;
  HRESULT hr;
  switch (technique) {
    case 1:
      SetModulateStates(pDevice);
      break;
    case 2:
      // Check A: one stage of the first texture with the mix alpha.
      pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
      pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      pCache->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_MixAlpha) << 24);
      pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
      pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
      pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
      pDevice->SetTexture(0, m_pFirst);
      hr = pDevice->ValidateDevice(&passes);
      // A failure at this point is logged under key 0, whereas a failure of check B reaches the
      // shared test below and is logged under key 2.
      if (FAILED(hr)) {
        LogRefusal(0, hr);
        return false;
      }
      // Check B: the same with the second texture bound beside it.
      pDevice->SetTexture(1, m_pSecond);
      break;
    case 3:
      SetAlphaBlendStates(pDevice);
      break;
    case 4:
    case 5:
      SetOneStageStates(pDevice);
      // The first pass has to be tested before the blend pass overwrites stage 0, as each pass is
      // a separate draw with its own configuration.
      hr = pDevice->ValidateDevice(&passes);
      if (FAILED(hr)) {
        LogRefusal(technique, hr);
        return false;
      }
      SetBlendPassStates(pDevice, technique == 5);
      break;
    default:
      return false;
  }
  hr = pDevice->ValidateDevice(&passes);
  if (FAILED(hr)) {
    LogRefusal(technique, hr);
    return false;
  }
  return true;
}

void TextureMixer::AdvanceTextureCoordinates() {
  const float dt = static_cast<float>(m_Timer.GetElapsedTime());
  MixVertex* v = m_Vertices.data();
  // Coordinates would otherwise grow without bound and lose float precision. Moving by a whole 5
  // leaves the picture unchanged because the samplers wrap: with a repeat of 1, a right edge at
  // 5.02 and left edge at 4.02 become 0.02 and -0.98. The shifts are computed before the loop
  // because it changes the corners they are read from.
  const float shiftU0 = (v[1].tu0 > 5 ? -5.0f : 0.0f) + (v[0].tu0 < -5 ? 5.0f : 0.0f);
  const float shiftV0 = (v[3].tv0 > 5 ? -5.0f : 0.0f) + (v[0].tv0 < -5 ? 5.0f : 0.0f);
  const float shiftU1 = (v[1].tu1 > 5 ? -5.0f : 0.0f) + (v[0].tu1 < -5 ? 5.0f : 0.0f);
  const float shiftV1 = (v[3].tv1 > 5 ? -5.0f : 0.0f) + (v[0].tv1 < -5 ? 5.0f : 0.0f);
  for (MixVertex& p : m_Vertices) {
    p.tu0 += dt * m_fScrollU0 + shiftU0;
    p.tv0 += dt * m_fScrollV0 + shiftV0;
    p.tu1 += dt * m_fScrollU1 + shiftU1;
    p.tv1 += dt * m_fScrollV1 + shiftV1;
  }
  if (m_fRotation0 > 0) {
    auto turn = [](float& u, float& v, const D3DXVECTOR2& c, float a) {
      // Both offsets are taken before u is overwritten, since the new v needs the old u as well.
      const float x = u - c.x, y = v - c.y;
      u = c.x + x * std::cos(a) - y * std::sin(a);
      v = c.y + x * std::sin(a) + y * std::cos(a);
    };
    // These are increments for this frame, in radians; the total angle lives in the vertices, so
    // each call turns the already turned coordinates a little further.
    const float a0 = m_fRotation0 * dt, a1 = m_fRotation1 * dt;
    for (MixVertex& p : m_Vertices) {
      turn(p.tu0, p.tv0, m_RotationCentre0, a0);
      if (m_pSecond) turn(p.tu1, p.tv1, m_RotationCentre1, a1);
    }
  }
}

HRESULT TextureMixer::Render(IDirect3DDevice9* pDevice) {
  if (m_Vertices.empty() || !pDevice) return E_FAIL;
  // Choosing comes before advancing, so a refused technique leaves the coordinates where they
  // were.
  if (m_bRechoose && FAILED(ChooseTechnique())) return E_FAIL;
  AdvanceTextureCoordinates();
  return Draw(pDevice);
}

HRESULT TextureMixer::Draw(IDirect3DDevice9* pDevice) {
  IDirect3DSurface9* pSavedTarget = nullptr;
  IDirect3DSurface9* pSavedDepth = nullptr;
  IDirect3DSurface9* pLevel = nullptr;
  D3DVIEWPORT9 savedViewport{};
  // The three getters used below each hand back a counted reference. Starting from null lets this
  // run from any exit, however many of them succeeded.
  auto releaseAll = [&] {
    for (IDirect3DSurface9* p : {pSavedTarget, pSavedDepth, pLevel})
      if (p) p->Release();
  };
  if (FAILED(pDevice->GetRenderTarget(0, &pSavedTarget))) {
    LogError(769);
    releaseAll();
    return E_FAIL;
  }
  // A caller drawing without a depth surface is no failure: there is simply none to put back.
  const HRESULT hrDepth = pDevice->GetDepthStencilSurface(&pSavedDepth);
  if (FAILED(hrDepth) && hrDepth != D3DERR_NOTFOUND) {
    LogError(776);
    releaseAll();
    return E_FAIL;
  }
  const bool haveViewport = SUCCEEDED(pDevice->GetViewport(&savedViewport));
  // Setting a render target resets the viewport, so the caller's goes back after its target.
  auto restoreCaller = [&] {
    pDevice->SetRenderTarget(0, pSavedTarget);
    // A null saved surface is passed on deliberately: it restores the state of having no depth
    // surface.
    pDevice->SetDepthStencilSurface(pSavedDepth);
    if (haveViewport) pDevice->SetViewport(&savedViewport);
  };
  if (!m_pTarget || FAILED(m_pTarget->GetSurfaceLevel(0, &pLevel))) {
    LogError(783);
    releaseAll();
    return E_FAIL;
  }
  // The depth surface is detached because the caller's may not fit the size or multisampling of
  // this target, and the quad does not need depth.
  if (FAILED(pDevice->SetRenderTarget(0, pLevel)) || FAILED(pDevice->SetDepthStencilSurface(nullptr))) {
    LogError(789);
    // Restoring must precede releasing, as the saved pointers are still needed to rebind the
    // surfaces.
    restoreCaller();
    releaseAll();
    return E_FAIL;
  }
  if (FAILED(pDevice->SetViewport(&m_Viewport))) {
    restoreCaller();
    LogError(795);
    releaseAll();
    return E_FAIL;
  }

  CDeviceStateCache* pCache = GetDeviceStateCache();
  // From here to the pop there must be no early return, or the cache would keep this level of
  // states.
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  pCache->SetRenderState(D3DRS_ZENABLE, 0);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  pCache->SetRenderState(D3DRS_FOGENABLE, 0);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  // The blend factors are set once here, with blending still off. The second pass of techniques 2
  // and 4 relies on them; technique 5 replaces them with the inverse pair.
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  pDevice->SetFVF(kFVF);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);

  if (IsTwoPass(m_dwTechnique)) {
    // The opaque pass must come first: it overwrites the old target contents and gives the second
    // pass something to blend with.
    SetOneStageStates(pDevice);
    DrawQuad(pDevice);
    SetBlendPassStates(pDevice, m_dwTechnique == 5);
    DrawQuad(pDevice);
  } else if (m_dwTechnique == 3) {
    SetAlphaBlendStates(pDevice);
    DrawQuad(pDevice);
  } else {
    SetModulateStates(pDevice);
    DrawQuad(pDevice);
  }

  // Failures are only recorded from here on, so that the pop and the releases still run.
  HRESULT hr = S_OK;
  if (FAILED(pDevice->SetRenderTarget(0, pSavedTarget)) || FAILED(pDevice->SetDepthStencilSurface(pSavedDepth))) {
    LogError(839);
    hr = E_FAIL;
  } else if (FAILED(pDevice->SetViewport(&savedViewport))) {
    LogError(846);
    hr = E_FAIL;
  }
  pCache->PopStates();
  releaseAll();
  return hr;
}

void TextureMixer::DrawQuad(IDirect3DDevice9* pDevice) {
  // Draws from user memory, after which Direct3D 9 leaves stream 0 and the index buffer unset; a
  // caller that had its own bound must set them again.
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, m_wVertexCount, 2, m_Indices.data(), D3DFMT_INDEX16,
                                  m_Vertices.data(), sizeof(MixVertex));
}

// Technique 1: the colour of the first texture times the second, the mix alpha in alpha.
void TextureMixer::SetModulateStates(IDirect3DDevice9* pDevice) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (DWORD s = 0; s < 2; ++s) {
    pCache->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    pCache->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  }
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // Alpha is the top byte of the factor, so a mix alpha of 128 becomes 0x80000000. Blending is off
  // in this technique, so the value reaches the target's alpha without weighting the colours.
  pCache->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_MixAlpha) << 24);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  pDevice->SetTexture(0, m_pFirst);
  pCache->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  pCache->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  pDevice->SetTexture(1, m_pSecond);
  // Ends the stage chain after the second texture, in case earlier drawing left stage 2 active.
  pCache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}

// Technique 3: the second texture over the first by the first texture's alpha.
void TextureMixer::SetAlphaBlendStates(IDirect3DDevice9* pDevice) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (DWORD s = 0; s < 2; ++s) {
    pCache->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    pCache->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  }
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pDevice->SetTexture(0, m_pFirst);
  pCache->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  pCache->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // The current alpha is the one stage 0 selected from the first texture, and it weights the
  // second: an alpha of 64 out of 255 lets in about a quarter of it.
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  pDevice->SetTexture(1, m_pSecond);
  pCache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// First pass of techniques 2, 4 and 5: the first texture alone, no blending.
void TextureMixer::SetOneStageStates(IDirect3DDevice9* pDevice) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (DWORD s = 0; s < 2; ++s) {
    pCache->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    pCache->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  }
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
  pCache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  // Limits the pass to one stage, which also holds for the blend pass that follows.
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pDevice->SetTexture(0, m_pFirst);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}

// Second pass: the second texture blended over by the mix alpha (inverted for technique 5).
void TextureMixer::SetBlendPassStates(IDirect3DDevice9* pDevice, bool inverse) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  for (DWORD s = 0; s < 2; ++s) {
    pCache->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    pCache->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  }
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  // With a mix alpha of 64, the normal factors give about 25% second texture and 75% first; the
  // inverse pair swaps those shares.
  if (inverse) {
    pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
    pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
  }
  // The second texture is now on stage 0 but keeps its own scroll and repeat by reading coordinate
  // set 1.
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  pCache->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_MixAlpha) << 24);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  pDevice->SetTexture(0, m_pSecond);
}
