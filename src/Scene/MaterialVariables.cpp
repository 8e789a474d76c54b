// The values a material gives its technique's variables: map textures and transforms, the
// engine values (matrices, eye, fog, ambient, lights, time, clip plane) and the light values of
// the per-light passes.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/Light.h"
#include "Scene/Material.h"
#include "Scene/MaterialEffect.h"
#include "Utils/CExternLog.h"
#include "Windows/FloatBits.h"

namespace {

// One texture shared by all materials, created when a technique first needs it and owned here
// until ReleaseNormalizationCubeMap.
IDirect3DCubeTexture9* g_pNormalizationCubeMap = nullptr;
// Remembers a failed creation or fill, so that it is not retried and logged on every pass.
// Releasing the map clears it.
bool g_bNormalizationCubeMapFailed = false;
const UINT kNormalizationCubeSize = 256;
// Six faces of 256 x 256 texels at 4 bytes, 1572864 in all, for a single mip level. The memory
// counters are raised and lowered by this same amount, so it must follow any change of size,
// format or levels.
const DWORD kNormalizationCubeBytes = 6 * kNormalizationCubeSize * kNormalizationCubeSize * 4;

// Position i belongs to presence bit 1 << i and to m_pVariables[i], so the order is tied to the
// enum in TMapVariableBinding. For the map "Bump", position 2 gives "BumpTransformMatrix", bit 4.
const char* const kMapVariableSuffixes[6] = {"", "TexCoordIndex", "TransformMatrix",
                                             "TransformFlags", "AddressU", "AddressV"};

// The names are matched against the technique's variables, and the ids select the case in
// UpdateEngineVariables. A new entry needs a case there too, or its variable is bound and never
// written.
const std::pair<const char*, int> kEngineVariables[] = {
    {"WorldViewProjectionMatrix", MaterialEffect::kWorldViewProjectionMatrix},
    {"ViewProjectionMatrix", MaterialEffect::kViewProjectionMatrix},
    {"WorldViewMatrix", MaterialEffect::kWorldViewMatrix},
    {"WorldMatrix", MaterialEffect::kWorldMatrix},
    {"InverseWorldMatrix", MaterialEffect::kInverseWorldMatrix},
    {"EyePosition", MaterialEffect::kEyePosition},
    {"TextureFactor", MaterialEffect::kTextureFactor},
    {"InverseTransposeWorldMatrix", MaterialEffect::kInverseTransposeWorldMatrix},
    {"NormalizationCubeMap", MaterialEffect::kNormalizationCubeMap},
    {"LightPosition", MaterialEffect::kLightPosition},
    {"LightRangeValues", MaterialEffect::kLightRangeValues},
    {"LightMaterialAmbient", MaterialEffect::kLightMaterialAmbient},
    {"LightMaterialDiffuse", MaterialEffect::kLightMaterialDiffuse},
    {"LightMaterialSpecular", MaterialEffect::kLightMaterialSpecular},
    {"MaterialDiffuse", MaterialEffect::kMaterialDiffuse},
    {"EnvironmentType", MaterialEffect::kEnvironmentType},
    {"InverseTransposeWorldViewMatrix", MaterialEffect::kInverseTransposeWorldViewMatrix},
    {"SpecularType", MaterialEffect::kSpecularType},
    {"InverseTransposeViewMatrix", MaterialEffect::kInverseTransposeViewMatrix},
    {"FogColor", MaterialEffect::kFogColor},
    {"FogDensity", MaterialEffect::kFogDensity},
    {"FogLinearParameters", MaterialEffect::kFogLinearParameters},
    {"Ambient", MaterialEffect::kAmbient},
    {"AmbientColor", MaterialEffect::kAmbientColor},
    {"LightRange", MaterialEffect::kLightRange},
    {"LightDirection", MaterialEffect::kLightDirection},
    {"ShaderLightParameters", MaterialEffect::kShaderLightParameters},
    {"Time", MaterialEffect::kTime},
    {"ProjectionMatrix", MaterialEffect::kProjectionMatrix},
    {"ViewMatrix", MaterialEffect::kViewMatrix},
    {"DepthBias", MaterialEffect::kDepthBias},
    {"ClipPlane", MaterialEffect::kClipPlane},
    {"FogParams", MaterialEffect::kFogParams},
};

// Must stay in TLightVariable order, since BindLightVariables stores each variable under its
// position here.
const char* const kLightVariableNames[MaterialEffect::kLightVariableCount] = {
    "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
    "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};

// A divisor too close to zero is pushed away from it (keeping its sign), so that lights with
// no linear attenuation or smoothness, and fog with equal start and end, give the shaders large
// finite values rather than infinities and NaNs.
float SafeReciprocal(float divisor) {
  const float kMin = 1e-6f;
  // The negated comparison also catches NaN, which fails every ordinary comparison. A divisor of 0
  // gives about 1000000, and -0.0 about -1000000.
  if (!(std::fabs(divisor) >= kMin)) divisor = std::signbit(divisor) ? -kMin : kMin;
  return 1.0f / divisor;
}

// D3DCOLOR keeps alpha in the top byte, while the vector is red, green, blue, alpha: 0xFF800000
// becomes about (0.502, 0, 0, 1).
D3DXVECTOR4 ColorToVector(D3DCOLOR color) {
  const float k = 1.0f / 255.0f;
  return D3DXVECTOR4(((color >> 16) & 0xFF) * k, ((color >> 8) & 0xFF) * k, (color & 0xFF) * k,
                     ((color >> 24) & 0xFF) * k);
}

D3DXVECTOR4 Modulate(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
  return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

// The fourth component is derived from the linear attenuation: 0.1 gives 0.04 / 0.1 = 0.4, and 0
// gives about 40000 through the clamped divisor.
D3DXVECTOR4 RangeValues(const D3DLIGHT9& light) {
  return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                     0.04f * SafeReciprocal(light.Attenuation1));
}

// Range 10 and smoothness 5 give a ratio of 10 / 5 + 1 = 3, so the vector is (-0.1, -0.2, 3,
// 0.333).
D3DXVECTOR4 ShaderLightParameters(float range, float smoothness) {
  const float ratio = range * SafeReciprocal(smoothness) + 1.0f;
  return D3DXVECTOR4(-SafeReciprocal(range), -SafeReciprocal(smoothness), ratio, SafeReciprocal(ratio));
}

D3DXMATRIX Transpose(const D3DXMATRIX& m) {
  D3DXMATRIX out;
  D3DXMatrixTranspose(&out, &m);
  return out;
}

D3DXMATRIX Inverse(const D3DXMATRIX& m) {
  D3DXMATRIX out;
  // D3DXMatrixInverse returns null for a singular matrix, such as a world matrix with zero scale;
  // identity then stands in so that the shader gets defined values.
  if (!D3DXMatrixInverse(&out, nullptr, &m)) D3DXMatrixIdentity(&out);
  return out;
}

D3DXMATRIX Multiply(const D3DXMATRIX& a, const D3DXMATRIX& b) {
  D3DXMATRIX out;
  D3DXMatrixMultiply(&out, &a, &b);
  return out;
}

bool IsVectorArray(const EffectVariable& variable) { return variable.m_Type == TVVectorArray; }

}  // namespace

// The light is left untouched when no slot is enabled, so a caller that reads it anyway must clear
// it first, as WriteLightArray does.
bool GetFirstEnabledLight(CDeviceStateCache* pCache, D3DLIGHT9& light) {
  for (const CDeviceStateCache::TLightSlot& slot : pCache->m_Lights) {
    if (slot.m_dwEnabled) {
      light = slot.m_Light;
      return true;
    }
  }
  return false;
}

// The pointers are raw and stay usable only as long as the technique keeps its variables, so a
// replaced technique needs a new Bind. The bits in m_Presence tell Update which pointers it may
// use.
void TMapVariableBinding::Bind(Technique& technique, const std::string& mapName) {
  m_Presence = 0;
  for (int bit = 0; bit < 6; ++bit) {
    const std::string name = mapName + kMapVariableSuffixes[bit];
    if (technique.IsVariableUsed(name)) {
      m_Presence |= BYTE(1 << bit);
      m_pVariables[bit] = technique.GetVariable(name).get();
    } else {
      m_pVariables[bit] = nullptr;
    }
  }
}

void TMapVariableBinding::Update(Map* pMap, bool force) {
  if (!m_Presence) return;
  bool write = force;
  // An animated map, or one with a fixed texture index, is written on each call because its
  // current texture can differ without m_bChanged being set. Other maps are written when changed
  // or forced, and the flag is cleared here, so only the first unforced binding to ask sees a
  // change.
  if (!pMap->m_Textures.empty() && (pMap->m_fFramesPerSecond > 0 || pMap->m_iFixedTextureIndex >= 0)) {
    write = true;
  } else {
    if (pMap->m_bChanged) write = true;
    pMap->m_bChanged = false;
  }
  if (!write) return;
  if (m_Presence & kTexture) m_pVariables[0]->SetTexture(pMap->GetTexture());
  if (m_Presence & kTexCoordIndex) m_pVariables[1]->SetDWORD(pMap->GetTexCoordIndex());
  if (m_Presence & kTransformMatrix) m_pVariables[2]->SetMatrix(pMap->m_Transform);
  if (m_Presence & kTransformFlags) m_pVariables[3]->SetDWORD(pMap->GetTransformFlags());
  if (m_Presence & kAddressU) m_pVariables[4]->SetDWORD(pMap->m_AddressU);
  if (m_Presence & kAddressV) m_pVariables[5]->SetDWORD(pMap->m_AddressV);
}

void MaterialEffect::BindMapVariables() {
  m_MapBindings.assign(m_MapList.size(), TMapVariableBinding());
  for (size_t i = 0; i < m_MapList.size(); ++i) {
    // Every entry is bound but only those in use are written. This matters for entries 0 and 7,
    // both named "Diffuse": they reach the same variable, and the unused one must not overwrite
    // it. The forced update gives the new technique its first values.
    m_MapBindings[i].Bind(*m_pSelectedTechnique, m_MapList[i].m_Name);
    if (!m_MapList[i].m_bInUse) continue;
    m_MapList[i].m_pMap->UpdateTransform();
    m_MapBindings[i].Update(m_MapList[i].m_pMap, true);
  }
}

// Adds to the list without clearing it, which lets the main and ambient techniques share one list
// and one UpdateEngineVariables call. The caller clears it before the first technique.
void MaterialEffect::BindEngineVariables(Technique& technique, std::vector<TEngineVariableBinding>& bindings) {
  m_EngineVariableIds.clear();
  for (const auto& [name, id] : kEngineVariables) m_EngineVariableIds[name] = id;
  for (const auto& [name, id] : m_EngineVariableIds) {
    if (technique.IsVariableUsed(name)) bindings.push_back({technique.GetVariable(name), id});
  }
}

void MaterialEffect::UpdateVariables(int lightSlot) {
  // m_MapBindings is empty until a technique has been set up, so the loop is bounded by both
  // sizes.
  for (size_t i = 0; i < m_MapList.size() && i < m_MapBindings.size(); ++i) {
    if (!m_MapList[i].m_bInUse) continue;
    m_MapList[i].m_pMap->UpdateTransform();
    m_MapBindings[i].Update(m_MapList[i].m_pMap, false);
  }
  UpdateEngineVariables(lightSlot);
}

// Takes the values from one of three sources: an array variable gets all active lights of the
// light system, a single position, range-values or colour variable gets the first enabled device
// light, and a single range, direction or shader-parameter variable gets the light at lightSlot.
// Without a device the material is all zeros, so the material colours come out black.
void MaterialEffect::WriteLightArray(int id, EffectVariable& variable, int lightSlot) {
  CDeviceStateCache* pCache = m_pDeviceStateCache;
  LightSystem* pLights = pCache->m_pCurrentLightSystem;
  D3DMATERIAL9 material = {};
  if (m_pDevice) m_pDevice->GetMaterial(&material);
  const D3DXVECTOR4 ambient = ColorToVector(pCache->GetRenderState(D3DRS_AMBIENT));

  if (IsVectorArray(variable)) {
    if (!pLights) return;
    const std::vector<Light*>& active = pLights->m_ActiveLights;
    const int count = (int)active.size();
    const int capacity = (int)variable.m_dwCapacity;
    // Builds the array in a scratch vector that is kept between calls, then writes it in one go.
    // Elements beyond the active lights get the past value: with capacity 4 and two lights,
    // elements 2 and 3 are fillers. A length of 0 writes nothing, so the variable keeps its
    // earlier contents.
    auto fill = [&](TScratchArray which, int length, auto perLight, const D3DXVECTOR4& past) {
      std::vector<D3DXVECTOR4>& scratch = m_ScratchArrays[which];
      scratch.resize(std::max(length, 0), D3DXVECTOR4(0, 0, 0, 0));
      for (int i = 0; i < length; ++i) scratch[i] = i < count ? perLight(*active[i], scratch[i]) : past;
      if (length > 0) variable.SetVectorArray(scratch.data(), (UINT)length);
    };
    switch (id) {
      case kLightPosition:
        fill(kSAPosition, capacity,
             [](Light& light, const D3DXVECTOR4&) {
               // The position is the translation row of the light's world matrix. Unused elements
               // are put at FLT_MAX, as far away as a float allows.
               const D3DXMATRIX& world = light.m_WorldMatrix;
               return D3DXVECTOR4(world._41, world._42, world._43, world._44);
             },
             D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0));
        break;
      case kLightRangeValues:
        fill(kSARangeValues, count, [](Light& light, const D3DXVECTOR4&) { return RangeValues(light.m_Light); },
             D3DXVECTOR4(0, 0, 0, 0));
        break;
      case kLightMaterialAmbient:
        fill(kSAMaterialAmbient, count,
             [&](Light& light, const D3DXVECTOR4&) {
               // Scene ambient is added to the light's before the material scales it: (0.2 + 0.3)
               // * 0.8 = 0.4.
               const D3DCOLORVALUE& l = light.m_Light.Ambient;
               return D3DXVECTOR4((ambient.x + l.r) * material.Ambient.r, (ambient.y + l.g) * material.Ambient.g,
                                  (ambient.z + l.b) * material.Ambient.b, 0);
             },
             D3DXVECTOR4(0, 0, 0, 0));
        break;
      case kLightMaterialDiffuse:
        fill(kSAMaterialDiffuse, capacity,
             [&](Light& light, const D3DXVECTOR4&) {
               const D3DCOLORVALUE& l = light.m_Light.Diffuse;
               return D3DXVECTOR4(material.Diffuse.r * l.r, material.Diffuse.g * l.g, material.Diffuse.b * l.b, 1);
             },
             D3DXVECTOR4(0, 0, 0, 0));
        break;
      case kLightMaterialSpecular:
        // The length stops at the active lights, so elements beyond them are not sent at all,
        // unlike the diffuse array, whose spare elements are set to black.
        fill(kSAMaterialSpecular, std::min(capacity, count),
             [&](Light& light, const D3DXVECTOR4&) { return Modulate(material.Specular, light.m_Light.Specular); },
             D3DXVECTOR4(0, 0, 0, 0));
        break;
      case kLightRange: {
        // Done without fill because w keeps what the scratch vector holds, zero from its resize,
        // while the other three components carry the range, or 0 past the last light.
        std::vector<D3DXVECTOR4>& scratch = m_ScratchArrays[kSARange];
        scratch.resize(std::max(capacity, 0), D3DXVECTOR4(0, 0, 0, 0));
        for (int i = 0; i < capacity; ++i) {
          const float range = i < count ? active[i]->m_fRange : 0.0f;
          scratch[i] = D3DXVECTOR4(range, range, range, scratch[i].w);
        }
        if (capacity > 0) variable.SetVectorArray(scratch.data(), (UINT)capacity);
        break;
      }
      case kLightDirection:
        fill(kSADirection, capacity,
             [](Light& light, const D3DXVECTOR4&) {
               const D3DVECTOR& d = light.m_Light.Direction;
               return D3DXVECTOR4(d.x, d.y, d.z, 0);
             },
             D3DXVECTOR4(0, 0, 0, 0));
        break;
      case kShaderLightParameters:
        fill(kSAShaderLightParameters, std::min(capacity, count),
             [](Light& light, const D3DXVECTOR4&) {
               return ShaderLightParameters(light.m_fRange, light.m_fShaderAttenuationSmooth);
             },
             D3DXVECTOR4(0, 0, 0, 0));
        break;
    }
    return;
  }

  if (id >= kLightPosition && id <= kLightMaterialSpecular) {
    // In "OmniPass" these variables belong to the light of the current pass and are written by
    // SetLightVariables; writing here would put the first light's values in them.
    if (m_bOmniPass) return;
    D3DLIGHT9 light = {};
    // With no light enabled, position and range values keep what they had. The colours are still
    // written from the zeroed light: ambient falls back to scene ambient times material, diffuse
    // to (0, 0, 0, 1) and specular to zero.
    const bool enabled = GetFirstEnabledLight(pCache, light);
    switch (id) {
      case kLightPosition:
        if (enabled) variable.SetVector(D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0));
        break;
      case kLightRangeValues:
        if (enabled) variable.SetVector(RangeValues(light));
        break;
      case kLightMaterialAmbient:
        variable.SetVector(D3DXVECTOR4((ambient.x + light.Ambient.r) * material.Ambient.r,
                                       (ambient.y + light.Ambient.g) * material.Ambient.g,
                                       (ambient.z + light.Ambient.b) * material.Ambient.b, 0));
        break;
      case kLightMaterialDiffuse:
        variable.SetVector(D3DXVECTOR4(material.Diffuse.r * light.Diffuse.r, material.Diffuse.g * light.Diffuse.g,
                                       material.Diffuse.b * light.Diffuse.b, 1));
        break;
      case kLightMaterialSpecular:
        // This single-light value is scaled by 3.3, alpha included. The array form and
        // SetLightVariables write the plain product.
        variable.SetVector(Modulate(material.Specular, light.Specular) * 3.3f);
        break;
    }
    return;
  }

  // LightRange, LightDirection and ShaderLightParameters follow the pass's light.
  if (!pLights || lightSlot < 0 || lightSlot >= (int)pLights->m_ActiveLights.size()) return;
  // A pass without a light arrives with slot -1 and has already returned, leaving the variable's
  // earlier value in place.
  const Light& light = *pLights->m_ActiveLights[lightSlot];
  switch (id) {
    case kLightRange:
      variable.SetVector(D3DXVECTOR4(light.m_fRange, light.m_fRange, light.m_fRange, light.m_fRange));
      break;
    case kLightDirection: {
      const D3DVECTOR& d = light.m_Light.Direction;
      variable.SetVector(D3DXVECTOR4(d.x, d.y, d.z, 0));
      break;
    }
    case kShaderLightParameters:
      variable.SetVector(ShaderLightParameters(light.m_fRange, light.m_fShaderAttenuationSmooth));
      break;
  }
}

// Runs for every pass through UpdateVariables and serves the variables of both techniques in the
// list. The matrices are composed for row vectors, as D3DX does, and transposed on writing because
// shader constants hold them by columns.
void MaterialEffect::UpdateEngineVariables(int lightSlot) {
  if (m_EngineBindings.empty()) return;
  CDeviceStateCache* pCache = m_pDeviceStateCache;
  const D3DXMATRIX& world = *pCache->GetTransform(D3DTS_WORLD);
  const D3DXMATRIX& view = *pCache->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX& projection = *pCache->GetTransform(D3DTS_PROJECTION);
  // Fog distances and density are floats stored bit for bit in DWORD render states, so they are
  // reinterpreted and not converted.
  const float fogStart = BitsFloat(pCache->GetRenderState(D3DRS_FOGSTART));
  const float fogEnd = BitsFloat(pCache->GetRenderState(D3DRS_FOGEND));
  const float fogDensity = BitsFloat(pCache->GetRenderState(D3DRS_FOGDENSITY));
  // Start 50 and end 150 give 1 / 100 = 0.01.
  const float fogScale = SafeReciprocal(fogEnd - fogStart);

  for (TEngineVariableBinding& binding : m_EngineBindings) {
    EffectVariable& variable = *binding.m_pVariable;
    switch (binding.m_nId) {
      case kWorldViewProjectionMatrix:
        variable.SetMatrix(Transpose(Multiply(Multiply(world, view), projection)));
        break;
      case kViewProjectionMatrix:
        variable.SetMatrix(Transpose(Multiply(view, projection)));
        break;
      case kWorldViewMatrix:
        variable.SetMatrix(Transpose(Multiply(world, view)));
        break;
      case kWorldMatrix:
        variable.SetMatrix(Transpose(world));
        break;
      case kInverseWorldMatrix:
        variable.SetMatrix(Transpose(Inverse(world)));
        break;
      case kEyePosition: {
        // Without a current camera the eye is placed at the origin.
        D3DXVECTOR4 eye(0, 0, 0, 0);
        if (CurrentCamera) {
          const D3DXVECTOR3* pPosition = CurrentCamera->GetPosition();
          eye = D3DXVECTOR4(pPosition->x, pPosition->y, pPosition->z, 0);
        }
        variable.SetVector(eye);
        break;
      }
      case kTextureFactor: {
        // The first of diffuse and projection that is in use supplies the factor, with the
        // diffuse-alpha map as the fallback. The factor lands in the alpha byte and leaves the
        // colour bytes zero: 128 becomes 0x80000000.
        const DiffuseMap& map = m_MapList[kMapDiffuse].m_bInUse      ? m_DiffuseMap
                                : m_MapList[kMapProjection].m_bInUse ? static_cast<const DiffuseMap&>(m_ProjectionMap)
                                                                     : m_DiffuseAlphaMap;
        variable.SetDWORD(DWORD(map.GetFactor()) << 24);
        break;
      }
      case kInverseTransposeWorldMatrix:
        // The inverse transpose would be transposed once more for the shader, and the two
        // transpositions cancel, so the plain inverse is written. The other two inverse-transpose
        // cases rely on the same fact.
        variable.SetMatrix(Inverse(world));
        break;
      case kNormalizationCubeMap:
        if (g_bNormalizationCubeMapFailed) break;
        // Created on first use. The managed pool lets Direct3D restore the contents after a device
        // reset, so the faces are filled once. Without a device the variable is given a null
        // texture.
        if (!g_pNormalizationCubeMap && m_pDevice) {
          HRESULT hr = m_pDevice->CreateCubeTexture(kNormalizationCubeSize, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                                    &g_pNormalizationCubeMap, nullptr);
          if (FAILED(hr)) {
            g_Log.Printf("Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
            g_pNormalizationCubeMap = nullptr;
            g_bNormalizationCubeMapFailed = true;
          } else {
            pCache->m_dwTotalVideoMemory += kNormalizationCubeBytes;
            pCache->m_dwCreatedTextureMemory += kNormalizationCubeBytes;
            if (!FillNormalizationCubeMap()) g_bNormalizationCubeMapFailed = true;
          }
        }
        variable.SetTexture(g_pNormalizationCubeMap);
        break;
      case kLightPosition:
      case kLightRangeValues:
      case kLightMaterialAmbient:
      case kLightMaterialDiffuse:
      case kLightMaterialSpecular:
      case kLightRange:
      case kLightDirection:
      case kShaderLightParameters:
        WriteLightArray(binding.m_nId, variable, lightSlot);
        break;
      case kMaterialDiffuse: {
        D3DMATERIAL9 material = {};
        if (m_pDevice) m_pDevice->GetMaterial(&material);
        variable.SetVector(D3DXVECTOR4(material.Diffuse.r, material.Diffuse.g, material.Diffuse.b, material.Diffuse.a));
        break;
      }
      case kEnvironmentType:
        variable.SetDWORD(m_EnvironmentMap.m_pCubeTexture ? 3 : 2);
        break;
      case kInverseTransposeWorldViewMatrix:
        variable.SetMatrix(Inverse(Multiply(world, view)));
        break;
      case kSpecularType:
        variable.SetDWORD(m_SpecularMap.m_pCubeTexture ? 3 : 2);
        break;
      case kInverseTransposeViewMatrix:
        variable.SetMatrix(Inverse(view));
        break;
      case kFogColor:
        variable.SetVector(ColorToVector(pCache->GetRenderState(D3DRS_FOGCOLOR)));
        break;
      case kFogDensity:
        variable.SetVector(D3DXVECTOR4(fogDensity, fogDensity, fogDensity, fogDensity));
        break;
      case kFogLinearParameters:
        // A shader can get the linear fog factor as (end - distance) * scale: with start 50 and
        // end 150, distance 100 gives (150 - 100) * 0.01 = 0.5.
        variable.SetVector(D3DXVECTOR4(fogScale, fogEnd, 0, 0));
        break;
      case kAmbient:
        variable.SetDWORD(pCache->GetRenderState(D3DRS_AMBIENT));
        break;
      case kAmbientColor:
        variable.SetVector(ColorToVector(pCache->GetRenderState(D3DRS_AMBIENT)));
        break;
      case kTime: {
        const float time = (float)m_Timer.GetTime();
        variable.SetVector(D3DXVECTOR4(time, time, time, time));
        break;
      }
      case kProjectionMatrix:
        variable.SetMatrix(Transpose(projection));
        break;
      case kViewMatrix:
        variable.SetMatrix(Transpose(view));
        break;
      case kDepthBias:
        variable.SetVector(D3DXVECTOR4(BitsFloat(pCache->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
        break;
      case kClipPlane: {
        // The default plane gives 1 for any point with w = 1, so a shader testing the sign clips
        // nothing while plane 0 is disabled. GetClipPlane writes four floats starting at x and so
        // fills the whole vector.
        D3DXVECTOR4 plane(0, 0, 0, 1);
        if ((pCache->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && m_pDevice) m_pDevice->GetClipPlane(0, &plane.x);
        variable.SetVector(plane);
        break;
      }
      case kFogParams:
        // The fog mode is an integer state and is converted by value, so D3DFOG_LINEAR arrives as
        // 3.0; the fog numbers beside it were reinterpreted from their bits.
        variable.SetVector(D3DXVECTOR4((float)pCache->GetRenderState(D3DRS_FOGVERTEXMODE), fogDensity, fogScale, fogEnd));
        break;
    }
  }
}

void MaterialEffect::BindLightVariables() {
  for (int i = 0; i < kLightVariableCount; ++i) m_LightVariables[i] = m_pSelectedTechnique->GetVariable(kLightVariableNames[i]);
}

// The slot is a device light slot, 0 to 7. An empty LightPosition variable means nothing is
// written. LightRange and ShaderLightParameters are not set here; they reach the technique through
// the engine bindings.
void MaterialEffect::SetLightVariables(int slot) {
  if (slot < 0 || slot >= 8 || !m_LightVariables[kLVPosition]) return;
  const D3DLIGHT9& light = m_pDeviceStateCache->m_Lights[slot].m_Light;
  D3DMATERIAL9 material = {};
  if (m_pDevice) m_pDevice->GetMaterial(&material);
  m_LightVariables[kLVPosition]->SetVector(D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0));
  // Scene ambient is left out, unlike in WriteLightArray: the ambient passes have already drawn
  // it, and adding it for each light would count it repeatedly.
  m_LightVariables[kLVMaterialAmbient]->SetVector(Modulate(material.Ambient, light.Ambient));
  m_LightVariables[kLVMaterialDiffuse]->SetVector(Modulate(material.Diffuse, light.Diffuse));
  m_LightVariables[kLVMaterialSpecular]->SetVector(Modulate(material.Specular, light.Specular));
  m_LightVariables[kLVRangeValues]->SetVector(RangeValues(light));
  m_LightVariables[kLVAttenuations]->SetVector(
      D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0));
}

// Maps that are not in use stay unbound with no presence bits, which makes their later Update
// return at once. Environment gates bump and environment alpha, matching the names
// FindAmbientEffect searched for.
void MaterialEffect::BindAmbientVariables() {
  Technique& ambient = m_AmbientTechnique;
  if (m_MapList[kMapDiffuse].m_bInUse || m_MapList[kMapDiffuseAlpha].m_bInUse) m_AmbientDiffuse.Bind(ambient, "Diffuse");
  if (m_MapList[kMapLight].m_bInUse) m_AmbientLight.Bind(ambient, "Light");
  if (ambient.IsVariableUsed("TextureFactor")) m_pAmbientTextureFactor = ambient.GetVariable("TextureFactor");
  if (m_MapList[kMapEnvironment].m_bInUse) {
    m_AmbientEnvironment.Bind(ambient, "Environment");
    if (m_MapList[kMapBump].m_bInUse) m_AmbientBump.Bind(ambient, "Bump");
    if (m_MapList[kMapEnvironmentAlpha].m_bInUse) m_AmbientEnvironmentAlpha.Bind(ambient, "EnvironmentAlpha");
  }
  BindEngineVariables(ambient, m_EngineBindings);
}

// All ambient passes get the same values, so the pass number is ignored. Updates are forced
// because the main technique's update, which runs first in ApplyPass, may already have cleared a
// map's m_bChanged.
void MaterialEffect::ApplyAmbientPass(int) {
  // The diffuse map with alpha is preferred, since after a merge it is the one in use under the
  // name "Diffuse".
  if (m_DiffuseAlphaMap.GetTexture()) {
    m_AmbientDiffuse.Update(&m_DiffuseAlphaMap, true);
  } else if (m_DiffuseMap.GetTexture()) {
    m_AmbientDiffuse.Update(&m_DiffuseMap, true);
  }
  if (m_MapList[kMapLight].m_bInUse) m_AmbientLight.Update(&m_LightMap, true);
  if (m_MapList[kMapEnvironment].m_bInUse) {
    m_AmbientEnvironment.Update(&m_EnvironmentMap, true);
    if (m_MapList[kMapBump].m_bInUse) m_AmbientBump.Update(&m_BumpMap, true);
    if (m_MapList[kMapEnvironmentAlpha].m_bInUse) m_AmbientEnvironmentAlpha.Update(&m_EnvironmentAlphaMap, true);
  }
  // Must come after UpdateEngineVariables, which writes the map's factor into a variable of this
  // name. Here it becomes the scene ambient colour, which ApplyLightingPass then selects as an
  // argument of texture stage 0.
  if (m_pAmbientTextureFactor) m_pAmbientTextureFactor->SetDWORD(m_pDeviceStateCache->GetRenderState(D3DRS_AMBIENT));
}

void ReleaseNormalizationCubeMap() {
  if (g_pNormalizationCubeMap) {
    g_pNormalizationCubeMap->Release();
    CDeviceStateCache* pCache = GetDeviceStateCache();
    const DWORD bytes = kNormalizationCubeBytes;
    // The counters are unsigned, so the subtraction is capped at their current value; going below
    // zero would wrap to a huge total.
    pCache->m_dwTotalVideoMemory -= std::min(pCache->m_dwTotalVideoMemory, bytes);
    pCache->m_dwCreatedTextureMemory -= std::min(pCache->m_dwCreatedTextureMemory, bytes);
  }
  g_pNormalizationCubeMap = nullptr;
  g_bNormalizationCubeMapFailed = false;
}

// Each texel stores the unit vector from the cube's centre through that texel, so a shader can
// normalize a vector by looking it up. With no cube map there is nothing to fill and the result is
// true. A failure part way leaves the earlier faces filled.
bool FillNormalizationCubeMap() {
  if (!g_pNormalizationCubeMap) return true;
  for (int face = 0; face < 6; ++face) {
    IDirect3DSurface9* pSurface = nullptr;
    HRESULT hr = g_pNormalizationCubeMap->GetCubeMapSurface((D3DCUBEMAP_FACES)face, 0, &pSurface);
    if (FAILED(hr) || !pSurface) {
      g_Log.Printf("Failed to fill normalization cube map: %s\n", DXGetErrorString(hr));
      return false;
    }
    D3DLOCKED_RECT locked;
    hr = pSurface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr)) {
      g_Log.Printf("Failed to fill normalization cube map: %s\n", DXGetErrorString(hr));
      // GetCubeMapSurface added a reference, which has to be given back on this path too, or the
      // texture would stay alive after its release.
      pSurface->Release();
      return false;
    }
    for (UINT row = 0; row < kNormalizationCubeSize; ++row) {
      // Pitch is in bytes and may exceed the width of a row, so rows are stepped through a byte
      // pointer.
      DWORD* pTexel = (DWORD*)((BYTE*)locked.pBits + row * locked.Pitch);
      for (UINT column = 0; column < kNormalizationCubeSize; ++column) {
        // Maps 0..255 to -1..0.992, with texel 128 at exactly 0. The 128 is half of
        // kNormalizationCubeSize and has to change with it.
        const float u = column / 128.0f - 1.0f, v = row / 128.0f - 1.0f;
        D3DXVECTOR3 direction;
        // Faces follow D3DCUBEMAP_FACES: +X, -X, +Y, -Y, +Z, -Z. The signs and the swapped axes
        // follow Direct3D's cube layout, where v runs downward; a wrong sign would mirror the
        // directions on that face.
        switch (face) {
          case 0: direction = D3DXVECTOR3(1, -v, -u); break;
          case 1: direction = D3DXVECTOR3(-1, -v, u); break;
          case 2: direction = D3DXVECTOR3(u, 1, v); break;
          case 3: direction = D3DXVECTOR3(u, -1, -v); break;
          case 4: direction = D3DXVECTOR3(u, -v, 1); break;
          default: direction = D3DXVECTOR3(-u, -v, -1); break;
        }
        D3DXVec3Normalize(&direction, &direction);
        // Packs -1..1 into a byte with rounding: -1 gives 0, 0 gives 127.5 + 0.5 = 128, and 1
        // gives 255. The shader has to undo this by doubling and subtracting 1.
        auto toByte = [](float k) -> DWORD {
          const float value = (k + 1.0f) / 2.0f;
          if (value >= 1.0f) return 255;
          if (value <= 0.0f) return 0;
          return DWORD(value * 255.0f + 0.5f);
        };
        pTexel[column] = (toByte(direction.x) << 16) | (toByte(direction.y) << 8) | toByte(direction.z);
      }
    }
    pSurface->UnlockRect();
    pSurface->Release();
  }
  return true;
}
