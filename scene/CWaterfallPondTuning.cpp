// The pond's tuning keys and its drawing once a frame.
#include <functional>

#include "CWaterfallPond.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "ShallowWater.h"
#include "Utils/TuningControl.h"

namespace {

// Loud on purpose: these show only when the tuning file lacks a colour, and then plainly.
constexpr float kRed[3] = {1.0f, 0.0f, 0.0f};
// Red fills in for missing fog and reflection colours and green for missing refraction colours, so
// the tint on screen tells which group lacks its keys.
constexpr float kGreen[3] = {0.0f, 1.0f, 0.0f};

}  // namespace

// Asking also records the key: the first call for a key returns false and later ones true, until
// the set is cleared. Call it only where the link is made straight after a false answer.
bool CWaterfallPond::Linked(const std::string& key) { return !m_LinkedKeys.insert(key).second; }

// The arguments are kept before the null check because Render binds again with them on a rebuild.
// The switches at the time of the call decide which keys are bound; links made on the same tree
// under earlier switches stay in place.
void CWaterfallPond::BindTuning(const std::string& prefix, TuningControl* pTuning, bool fog) {
  m_TuningPrefix = prefix;
  m_pTuning = pTuning;
  m_bTuningFog = fog;
  if (!pTuning) return;
  // Another tree has none of the earlier links, so the record is emptied and every key is linked
  // afresh.
  if (pTuning != m_pLinkedTuning) {
    m_pLinkedTuning = pTuning;
    m_LinkedKeys.clear();
  }
  // The links hold only a weak token, so one that fires after the pond is gone finds lock() empty
  // and does nothing.
  const std::weak_ptr<CWaterfallPond*> token = m_pLifetime;
  const std::string P = prefix + ".";
  auto value = [pTuning](const std::string& name, float v) { pTuning->Get(name, v); };
  auto link1 = [&](const std::string& name, std::function<void(CWaterfallPond&, float)> fn) {
    if (Linked(name)) return;
    pTuning->AddParameterLink(name, [token, fn](float a) {
      if (auto p = token.lock()) fn(**p, a);
    });
  };
  // The joined key "a|b" keeps a pair apart from a single link on its first name.
  auto link2 = [&](const std::string& a, const std::string& b, std::function<void(CWaterfallPond&, float, float)> fn) {
    if (Linked(a + "|" + b)) return;
    pTuning->AddParameterLink(a, b, [token, fn](float x, float y) {
      if (auto p = token.lock()) fn(**p, x, y);
    });
  };
  // Only the first component's name is recorded, which is enough because the three are always
  // linked together.
  auto link3 = [&](const std::string& base, const char* const names[3],
                   std::function<void(CWaterfallPond&, float, float, float)> fn) {
    if (Linked(base + names[0])) return;
    pTuning->AddParameterLink(base + names[0], base + names[1], base + names[2], [token, fn](float r, float g, float b) {
      if (auto p = token.lock()) fn(**p, r, g, b);
    });
  };
  auto vector = [](int parameter) {
    return [parameter](CWaterfallPond& pond, float v) { pond.SetValue(parameter, D3DXVECTOR4(v, 0, 0, 0)); };
  };
  auto colour = [](int parameter) {
    return [parameter](CWaterfallPond& pond, float r, float g, float b) {
      pond.SetValue(parameter, D3DXVECTOR4(r, g, b, 1));
    };
  };
  static const char* const kRGB[3] = {"R", "G", "B"};

  const char* const displ[3][2] = {{"Displ_X", "Displ_Y"}, {"Displ_2X", "Displ_2Y"}, {"Displ_3X", "Displ_3Y"}};
  for (int layer = 0; layer < 3; ++layer) {
    for (int axis = 0; axis < 2; ++axis) {
      const std::string name = P + "Bump.TexCoord." + displ[layer][axis];
      value(name, 0.1f);
      link1(name, [layer, axis](CWaterfallPond& pond, float v) { pond.m_BumpSpeeds[layer][axis] = v; });
    }
  }
  value(P + "Bump.TexCoord.Tile", 5.0f);
  link1(P + "Bump.TexCoord.Tile", vector(kBumpTexCoordTile));
  value(P + "Bump.TexCoord.Correction_X", 0.5f);
  value(P + "Bump.TexCoord.Correction_Y", 0.5f);
  link2(P + "Bump.TexCoord.Correction_X", P + "Bump.TexCoord.Correction_Y", [](CWaterfallPond& pond, float x, float y) {
    pond.SetValue(kBumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0));
  });
  value(P + "Bump.Attenuation_HiQuality.Min", 0.0f);
  link1(P + "Bump.Attenuation_HiQuality.Min", vector(kBumpAttenuationMin));
  value(P + "Bump.Attenuation_HiQuality.Max", 100000.0f);
  link1(P + "Bump.Attenuation_HiQuality.Max", vector(kBumpAttenuationMax));

  // These names carry no prefix, so ponds bound to the same tree with fog on share one set of fog
  // settings.
  if (fog) {
    value("Fog.WaterDensity", 0.00001f);
    // One key drives both parameters, so the square cannot drift from the density: 0.00001 gives
    // 0.00001 and 1e-10.
    link1("Fog.WaterDensity", [](CWaterfallPond& pond, float v) {
      pond.SetValue(kFogDensity, D3DXVECTOR4(v, 0, 0, 0));
      pond.SetValue(kFogDensity2, D3DXVECTOR4(v * v, 0, 0, 0));
    });
    for (int c = 0; c < 3; ++c) value(std::string("Fog.Color") + kRGB[c], kRed[c]);
    link3("Fog.Color", kRGB, colour(kFogColor));
  }

  link1(P + "WireframeMode", [](CWaterfallPond& pond, float v) { pond.m_bWireframe = v > 0.5f; });

  if (m_bSimpleDiffuse) {
    const char* const xy[2] = {"X", "Y"};
    for (int i = 0; i < 2; ++i) {
      value(P + "Diffuse.Texture.Tiling_" + xy[i], 1.0f);
      link1(P + "Diffuse.Texture.Tiling_" + xy[i], [i](CWaterfallPond& pond, float v) { pond.m_DiffuseTiling[i] = v; });
    }
    for (int i = 0; i < 2; ++i) {
      value(P + "Diffuse.Texture.Speed_" + xy[i], 0.0f);
      link1(P + "Diffuse.Texture.Speed_" + xy[i], [i](CWaterfallPond& pond, float v) { pond.m_DiffuseSpeed[i] = v; });
    }
    value(P + "Diffuse.Alpha", 0.7f);
    link1(P + "Diffuse.Alpha", [](CWaterfallPond& pond, float v) { pond.m_fDiffuseAlpha = v; });
  } else {
    if (m_bRefraction) {
      value(P + "Refraction.Intensity", 0.2f);
      link1(P + "Refraction.Intensity", vector(kRefractIntensityPixel));
      value(P + "Refraction.DepthFactor", 0.0002f);
      link1(P + "Refraction.DepthFactor", [](CWaterfallPond& pond, float v) { pond.m_fDepthFactor = v; });
      for (int c = 0; c < 3; ++c) value(P + "Refraction.FogColor." + kRGB[c], kGreen[c]);
      link3(P + "Refraction.FogColor.", kRGB, colour(kRefractFogColor));
      value(P + "Refraction.FogColor.A", 1.0f);
      for (int c = 0; c < 3; ++c) value(P + "Refraction.ShadeColor." + kRGB[c], kGreen[c]);
      link1(P + "Refraction.Attenuation", vector(kRefractAttenuation));
    }
    link3(P + "Refraction.ShadeColor.", kRGB, colour(kRefractShadeColor));
    value(P + "Reflection.Intensity", 0.1f);
    link1(P + "Reflection.Intensity", vector(kReflectIntensityPixel));
    value(P + "Reflection.FresnelPow", 3.0f);
    link1(P + "Reflection.FresnelPow", vector(kFresnelPow));
    for (int c = 0; c < 3; ++c) value(P + "Reflection.Color." + kRGB[c], kRed[c]);
    link3(P + "Reflection.Color.", kRGB, colour(kReflectShadeColor));
    value(P + "Reflection.Color.A", 1.0f);
    value(P + "Reflection.Contrast", 1.0f);
    link1(P + "Reflection.Contrast", vector(kReflectionContrast));
    value(P + "Reflection.Brightness", 1.0f);
    link1(P + "Reflection.Brightness", vector(kReflectionBrightness));
    value(P + "Reflection.PlanarVsCubemapFactor", 2.0f);
    link1(P + "Reflection.PlanarVsCubemapFactor", vector(kPlanarVsCubemapFactor));
    const std::string S = P + "ProjectionScale.";
    for (const char* c : {"X", "Y", "Z", "W"}) value(S + c, 1.0f);
    // The helpers stop at three keys, so this four-key link makes its own check, recorded under
    // the X name.
    if (!Linked(S + "X")) {
      pTuning->AddParameterLink(S + "X", S + "Y", S + "Z", S + "W", [token](float x, float y, float z, float w) {
        if (auto p = token.lock()) (*p)->SetProjectionScale(x, y, z, w);
      });
    }
  }

  if (m_bSpecularLightSource) {
    value(P + "Specular.Power", 40.0f);
    link1(P + "Specular.Power", vector(kSpecularPower));
    value(P + "Specular.Level", 2.0f);
    link1(P + "Specular.Level", vector(kSpecularLevel));
    value(P + "Specular.Intensity", 1.0f);
    link1(P + "Specular.Intensity", vector(kSpecularIntensityPixel));
  }

  link1(P + "ClipPlaneShift", [](CWaterfallPond& pond, float v) { pond.SetClipPlaneShift(v); });
}

// A rebuild runs in a fixed order: depth target, depth effect (only if the target exists), tuning,
// and the surface effect last. It happens even without a camera, but then nothing is drawn.
void CWaterfallPond::Render() {
  if (m_bRebuild) {
    if (!m_DepthTarget.IsCreated()) CreateDepthTarget();
    if (m_DepthTarget.IsCreated()) UpdateWaterDepthEffect();
    if (!m_TuningPrefix.empty() && m_pTuning) BindTuning(m_TuningPrefix, m_pTuning, m_bTuningFog);
    // Cleared before CreateEffect, so a request raised during the build is kept for the next
    // frame.
    m_bRebuild = false;
    CreateEffect();
  }
  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  pCache->SetTransform(D3DTS_WORLD, &m_World);
  if (!m_pCamera || !pDevice) return;

  D3DXMATRIX S, T;
  D3DXMatrixScaling(&S, m_ProjectionScale[0], m_ProjectionScale[1], m_ProjectionScale[2]);
  // The y shift is negated, so a positive setting moves the picture down in clip space.
  D3DXMatrixTranslation(&T, m_ProjectionShift[0], -m_ProjectionShift[1], m_ProjectionShift[2]);
  m_pCamera->Apply();
  D3DXMatrixIdentity(&m_World);
  m_WorldView = m_World * m_pCamera->m_View;
  m_ViewProjection = m_pCamera->m_View * m_pCamera->m_Projection;

  // With row vectors the shift acts on the projected position before the scale. At shift 0.25 and
  // scale 2, a screen x of 0.5 becomes (0.5 + 0.25) * 2 = 1.5. This matrix is meant for the depth
  // pass only.
  m_ViewProjection = m_pCamera->m_View * m_pCamera->m_Projection * T * S;
  RenderDepthTexture();

  // The plain matrix must be back before the surface parameters are set, or the water would be
  // projected with the depth pass's shift and scale.
  m_ViewProjection = m_pCamera->m_View * m_pCamera->m_Projection;
  SetEffectParameters();

  // The depth texture has been drawn by now even when there is no surface effect or mesh.
  if (!m_pEffect || !m_pWaterSurface) return;
  // Matters only when the caller has stencilling on. GREATER compares the reference with the
  // stored value, so with reference 1 the water is drawn only where the stencil holds 0, and KEEP
  // leaves that mask unchanged where it passes.
  if (pCache->GetRenderState(D3DRS_STENCILENABLE) != 0) {
    pCache->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_GREATER);
    pCache->SetRenderState(D3DRS_STENCILREF, 1);
    pCache->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    pCache->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  }
  UINT passes = 0;
  // With flags 0, D3DX saves the device state here and restores it in End, so a successful Begin
  // must reach End.
  if (FAILED(m_pEffect->Begin(&passes, 0))) return;
  for (UINT i = 0; i < passes; ++i) {
    // Set ahead of BeginPass so that a pass with its own vertex shader replaces the null one;
    // after it, these calls would undo the pass's choice.
    pDevice->SetFVF(m_pWaterSurface->m_dwFVF);
    pDevice->SetVertexShader(nullptr);
    // A pass that fails to begin is skipped without EndPass, which keeps the pairs matched, and
    // the loop still reaches End.
    if (FAILED(m_pEffect->BeginPass(i))) continue;
    m_pWaterSurface->Draw();
    m_pEffect->EndPass();
  }
  m_pEffect->End();
}
