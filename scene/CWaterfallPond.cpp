/*
 * Feeds the effect of a water surface and draws a depth picture of the objects below it with a
 * second effect. Setters store each texture or value and upload it if the effect has a parameter
 * for it, so what is set before a compile, or outlives a lost device, is sent again by
 * FetchEffectParameters. Each frame SetEffectParameters serves the surface, while
 * RenderDepthTexture runs the depth pass through its bindings. Both read matrices and positions
 * held in the object, which must be current by then. Features that cannot work turn their own flag
 * off.
 */
#include "CWaterfallPond.h"

#include <algorithm>
#include <cstring>

#include "D3D9/D3D9Perf.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "ShallowWater.h"
#include "Storage/CMainStorage.h"
#include "Storage/IStorageFile.h"
#include "Utils/CLogFile.h"

// Indexed by the parameter numbers, so the order here must follow the enum exactly. A swapped pair
// would send values to the wrong shader inputs without any error.
const char* const CWaterfallPond::kSemantics[kParameterCount] = {
    "TextureDiffuse",         "TextureBump",            "TextureBump1",          "TextureBump2",
    "TextureSpecular",        "TextureEnvironment",     "TextureReflection",     "TextureRefraction",
    "TextureDepth",           "MatrixWorld",            "MatrixWorldView",       "MatrixWorldViewProjection",
    "BumpTexCoordDispl1",     "BumpTexCoordDispl2",     "BumpTexCoordDispl3",    "BumpTexCoordTile",
    "BumpCorrection",         "RefractIntensityPixel",  "RefractFogColor",       "RefractShadeColor",
    "RefractAttenuation",     "ReflectIntensityPixel",  "ReflectShadeColor",     "ProjectionScale",
    "ProjectionShift",        "FresnelPow",             "BumpAttenuationMin",    "BumpAttenuationMax",
    "EyePosition",            "FogDensity",             "FogDensity2",           "FogColor",
    "LightPosition",          "LightColor",             "SpecularPower",         "SpecularLevel",
    "SpecularIntensityPixel", "ReflectionContrast",     "ReflectionBrightness",  "PlanarVsCubemapFactor",
    "RefractExpansionVertex", "RefractDisplVertex",     "ReflectIntensityVertex", "RefractDepth",
};

// Decides between SetFloat and SetVector in UploadValue. A new single-number parameter has to be
// added here, or it is uploaded as a vector.
bool CWaterfallPond::IsScalar(int parameter) {
  switch (parameter) {
    case kBumpTexCoordTile:
    case kRefractIntensityPixel:
    case kRefractAttenuation:
    case kReflectIntensityPixel:
    case kFresnelPow:
    case kBumpAttenuationMin:
    case kBumpAttenuationMax:
    case kFogDensity:
    case kFogDensity2:
    case kSpecularPower:
    case kSpecularLevel:
    case kSpecularIntensityPixel:
    case kReflectionContrast:
    case kReflectionBrightness:
    case kPlanarVsCubemapFactor:
    case kRefractExpansionVertex:
    case kRefractDisplVertex:
    case kReflectIntensityVertex:
    case kRefractDepth:
      return true;
    default:
      return false;
  }
}

namespace {

// Values a build uploads; the matrices, bump offsets, eye and light are written every frame.
bool IsBuildValue(int parameter) {
  return parameter >= CWaterfallPond::kFirstValue && parameter != CWaterfallPond::kEyePosition &&
         parameter != CWaterfallPond::kLightPosition && parameter != CWaterfallPond::kLightColor;
}

D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

// Follows the variable-kind rule: an undefined variable takes the kind, another kind is kept.
void WriteVector(EffectVariable& variable, const D3DXVECTOR4& value) { variable.SetVector(value); }

}  // namespace

// The shared token holds this object's address, so holders of a weak pointer to it can tell when
// the object is gone. Joining the manager's observers is what brings OnEffectUpdate calls, and it
// comes last, when the defaults are in place.
CWaterfallPond::CWaterfallPond() : m_pLifetime(std::make_shared<CWaterfallPond*>(this)) {
  for (D3DXVECTOR4& v : m_Values) v = D3DXVECTOR4(0, 0, 0, 0);
  // These three would be wrong as zero; the other values start at 0 until a setter changes them.
  // The projection scale matches what SetProjectionScale uploads for a scale of 1.
  m_Values[kBumpCorrection] = D3DXVECTOR4(0.5f, 0.5f, 0.5f, 0);
  m_Values[kBumpAttenuationMax] = D3DXVECTOR4(1000000, 0, 0, 0);
  m_Values[kProjectionScale] = D3DXVECTOR4(0.5f, 0.5f, 1, 1);
  for (D3DXVECTOR2& offset : m_BumpOffsets) offset = D3DXVECTOR2(0, 0);
  D3DXMatrixIdentity(&m_World);
  D3DXMatrixIdentity(&m_WorldView);
  D3DXMatrixIdentity(&m_ViewProjection);
  m_Timer.SetTime(0);
  EffectManager::GetInstance()->AddObserver(this);
}

CWaterfallPond::~CWaterfallPond() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  // The base unregisters from the manager when one is still there.
}

// Fails at once when the depth texture is switched off. A failed creation switches it off too, so
// RenderDepthTexture returns early and the water goes on without refraction depth.
HRESULT CWaterfallPond::CreateDepthTarget() {
  if (!m_bDepthTexture) return E_FAIL;
  const HRESULT hr = m_DepthTarget.Create(GetDeviceStateCache()->GetDevice(), true, m_uDepthWidth, m_uDepthHeight,
                                          D3DFMT_R16F, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("Water: depth texture %ux%u could not be created (%s); refraction depth is off\n", m_uDepthWidth,
                 m_uDepthHeight, DXGetErrorString(hr));
    m_bDepthTexture = false;
  }
  return hr;
}

void CWaterfallPond::ComputeClipPlane() {
  // The plane faces down: water at z = 10 with a shift of 0.5 gives (0, 0, -1, 10.5). A point at z
  // = 8 is then at +2.5 and is kept by a test for positive distance, while one at z = 12 is at
  // -1.5.
  const D3DXVECTOR3 point(m_WaterPosition.x, m_WaterPosition.y, m_WaterPosition.z + m_fClipPlaneShift);
  const D3DXVECTOR3 normal(0, 0, -1);
  D3DXPLANE plane;
  D3DXPlaneFromPointNormal(&plane, &point, &normal);
  D3DXPlaneNormalize(&m_ClipPlane, &plane);
}

void CWaterfallPond::SetClipPlaneShift(float shift) {
  m_fClipPlaneShift = shift;
  ComputeClipPlane();
}

void CWaterfallPond::OnLostDevice() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  // The handles belong to the released effect and mean nothing to the next one, so they are
  // cleared with it. m_bRebuild asks for a new compile; the stored values and textures stay.
  for (D3DXHANDLE& h : m_Handles) h = nullptr;
  m_bRebuild = true;
}

void CWaterfallPond::OnEffectUpdate(const std::weak_ptr<Effect>& effect) {
  // The effect may have gone by the time of the call, so it is locked before its name is read.
  // Other effects are ignored.
  std::shared_ptr<Effect> pEffect = effect.lock();
  if (pEffect && pEffect->GetName() == "WaterDepth") UpdateWaterDepthEffect();
}

void CWaterfallPond::UpdateWaterDepthEffect() {
  Effect* pFound = EffectManager::GetInstance()->FindWaterDepthEffect();
  if (!pFound || pFound->m_Techniques.empty()) {
    g_Log.Printf("ERROR: Can't find WaterDepth effect\n");
    m_bDepthTexture = false;
    return;
  }
  // Works on its own copy of the effect and its first technique. The bindings point into that
  // copy, so they have to be registered again after each replacement.
  m_DepthMetaEffect = *pFound;
  m_DepthEffect = m_DepthMetaEffect.m_Techniques.front();
  RegisterDepthBindings();
}

// The flags at the time of the compile decide which shader parts exist. Changing one later has no
// effect on the shader until CreateEffect runs again.
std::vector<std::string> CWaterfallPond::GetMacroNames() const {
  std::vector<std::string> names;
  if (m_bSpecularTexture) names.push_back("USE_SPECULAR_PLANAR_TEXTURE");
  if (m_bSpecularLightSource) names.push_back("USE_SPECULAR_LIGHTSOURCE");
  if (m_bRefraction) names.push_back("USE_REFRACTION_TEXTURE");
  return names;
}

HRESULT CWaterfallPond::CreateEffect() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  for (D3DXHANDLE& h : m_Handles) h = nullptr;

  // The macros hold bare pointers into these strings, so names must stay alive and unchanged until
  // the compile is done. The null pair marks the end of the array for D3DX.
  const std::vector<std::string> names = GetMacroNames();
  std::vector<D3DXMACRO> macros;
  for (const std::string& name : names) macros.push_back({name.c_str(), ""});
  macros.push_back({nullptr, nullptr});

  Storage::IStorage* pStorage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->Open(m_EffectFileName);
  if (!pFile) {
    m_ErrorText = "file not found";
    g_Log.Printf("FAILED to open effect file %s\n", m_EffectFileName.c_str());
    return E_FAIL;
  }
  // A negative size is taken as 0. An empty file skips the read and goes to the compiler, which
  // reports it as it would other bad source.
  std::vector<char> data(static_cast<size_t>(std::max(pFile->GetSize(), 0)));
  const bool read = data.empty() || pFile->Read(data.data(), static_cast<int>(data.size())) > 0;
  pStorage->Close(pFile);
  if (!read) {
    m_ErrorText = "file not readable";
    g_Log.Printf("FAILED to read effect file %s\n", m_EffectFileName.c_str());
    return E_FAIL;
  }

  ID3DXBuffer* pErrors = nullptr;
  const HRESULT hr = D3DXCreateEffect(GetDeviceStateCache()->GetDevice(), data.data(), static_cast<UINT>(data.size()),
                                      macros.data(), nullptr, 0, nullptr, &m_pEffect, &pErrors);
  if (FAILED(hr)) {
    // The message is read up to its terminator but never past the buffer's size. It is copied into
    // m_ErrorText before the buffer is released.
    m_ErrorText = pErrors && pErrors->GetBufferPointer()
                      ? std::string(static_cast<const char*>(pErrors->GetBufferPointer()),
                                    strnlen(static_cast<const char*>(pErrors->GetBufferPointer()),
                                            pErrors->GetBufferSize()))
                      : std::string();
    if (pErrors) pErrors->Release();
    if (m_pEffect) m_pEffect->Release();
    m_pEffect = nullptr;
    g_Log.Printf("FAILED to compile effect %s (%s): %s\n", m_EffectFileName.c_str(), DXGetErrorString(hr),
                 m_ErrorText.c_str());
    return hr;
  }
  if (pErrors) pErrors->Release();
  m_ErrorText.clear();
  // A new effect starts with none of the stored settings, so the handles are looked up and
  // everything is sent again before anyone uses it.
  FetchEffectParameters();
  return hr;
}

void CWaterfallPond::UploadTexture(int parameter, IDirect3DBaseTexture9* pTexture) {
  // An effect that lacks the semantic leaves a null handle, and the upload is skipped. That is
  // normal, as the macros and the file decide which parameters exist.
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetTexture(m_Handles[parameter], pTexture);
}

void CWaterfallPond::UploadValue(int parameter) {
  if (!m_pEffect || !m_Handles[parameter]) return;
  if (IsScalar(parameter))
    m_pEffect->SetFloat(m_Handles[parameter], m_Values[parameter].x);
  else
    m_pEffect->SetVector(m_Handles[parameter], &m_Values[parameter]);
}

void CWaterfallPond::SetValue(int parameter, const D3DXVECTOR4& value) {
  // Stored before the upload, so the value is kept even with no effect and is sent after the next
  // compile.
  m_Values[parameter] = value;
  UploadValue(parameter);
}

void CWaterfallPond::SetTexture(int parameter, IDirect3DBaseTexture9* pTexture) {
  switch (parameter) {
    case kTextureDiffuse: m_pDiffuseTexture = static_cast<IDirect3DTexture9*>(pTexture); break;
    case kTextureBump: m_pBumpTextures[0] = static_cast<IDirect3DTexture9*>(pTexture); break;
    case kTextureBump1: m_pBumpTextures[1] = static_cast<IDirect3DTexture9*>(pTexture); break;
    case kTextureBump2: m_pBumpTextures[2] = static_cast<IDirect3DTexture9*>(pTexture); break;
    case kTextureSpecular: m_pSpecularTexture = static_cast<IDirect3DTexture9*>(pTexture); break;
    case kTextureEnvironment: m_pEnvironmentTexture = static_cast<IDirect3DCubeTexture9*>(pTexture); break;
    case kTextureReflection: m_pReflectionTexture = static_cast<IDirect3DTexture9*>(pTexture); break;
    case kTextureRefraction: m_pRefractionTexture = static_cast<IDirect3DTexture9*>(pTexture); break;
    // The depth texture ends up here as well: it comes from m_DepthTarget and cannot be set from
    // outside.
    default: return;
  }
  UploadTexture(parameter, pTexture);
}

void CWaterfallPond::SetProjectionScale(float x, float y, float z, float w) {
  m_ProjectionScale[0] = x;
  m_ProjectionScale[1] = y;
  m_ProjectionScale[2] = z;
  m_ProjectionScale[3] = w;
  // The raw scale is kept, but half of it is uploaded: 1 becomes 0.5, the factor that turns a clip
  // range of -1 to 1 into a width of 1. z and w are only stored; the shader gets 1 for both.
  SetValue(kProjectionScale, D3DXVECTOR4(x * 0.5f, y * 0.5f, 1, 1));
}

void CWaterfallPond::SetTextureSpace(const D3DXVECTOR2& scale, const D3DXVECTOR2& shift) {
  m_ProjectionScale[0] = scale.x;
  m_ProjectionScale[1] = scale.y;
  m_ProjectionShift[0] = shift.x;
  m_ProjectionShift[1] = shift.y;
  SetValue(kProjectionScale, D3DXVECTOR4(scale.x * 0.5f, scale.y * 0.5f, 1, 1));
  // The vertical shift changes sign because texture v runs down while clip-space y runs up.
  // FetchEffectParameters builds the same value, so a change here has to be made there too.
  SetValue(kProjectionShift, D3DXVECTOR4(shift.x, -shift.y, 0, 0));
}

void CWaterfallPond::FetchEffectParameters() {
  for (int i = 0; i < kParameterCount; ++i) m_Handles[i] = m_pEffect->GetParameterBySemantic(nullptr, kSemantics[i]);
  UploadTexture(kTextureDiffuse, m_pDiffuseTexture);
  UploadTexture(kTextureBump, m_pBumpTextures[0]);
  UploadTexture(kTextureBump1, m_pBumpTextures[1]);
  UploadTexture(kTextureBump2, m_pBumpTextures[2]);
  if (m_bSpecularTexture) UploadTexture(kTextureSpecular, m_pSpecularTexture);
  UploadTexture(kTextureEnvironment, m_pEnvironmentTexture);
  UploadTexture(kTextureReflection, m_pReflectionTexture);
  UploadTexture(kTextureRefraction, m_pRefractionTexture);
  // The target may exist before its texture does, so the texture is made on first need.
  // SetEffectParameters repeats this each frame, which covers a target created after the compile.
  if (m_Handles[kTextureDepth] && m_DepthTarget.IsCreated()) {
    if (!m_DepthTarget.HasTexture()) m_DepthTarget.CreateTexture();
    UploadTexture(kTextureDepth, m_DepthTarget.GetTexture());
  }
  // Built again from the raw shift before the loop below sends it.
  m_Values[kProjectionShift] = D3DXVECTOR4(m_ProjectionShift[0], -m_ProjectionShift[1], 0, 0);
  for (int i = kFirstValue; i < kParameterCount; ++i)
    if (IsBuildValue(i)) UploadValue(i);
}

// Expects the world, view and projection matrices, the camera and the light system to be up to
// date. Parameters the effect lacks are passed over one by one.
void CWaterfallPond::SetEffectParameters() {
  if (!m_pEffect) return;
  if (m_Handles[kMatrixWorld]) m_pEffect->SetMatrix(m_Handles[kMatrixWorld], &m_World);
  if (m_Handles[kMatrixWorldView]) m_pEffect->SetMatrix(m_Handles[kMatrixWorldView], &m_WorldView);
  if (m_Handles[kMatrixWorldViewProjection])
    m_pEffect->SetMatrix(m_Handles[kMatrixWorldViewProjection], &m_ViewProjection);
  if (m_Handles[kTextureDepth] && m_DepthTarget.IsCreated()) {
    if (!m_DepthTarget.HasTexture()) m_DepthTarget.CreateTexture();
    m_pEffect->SetTexture(m_Handles[kTextureDepth], m_DepthTarget.GetTexture());
  }
  const float dt = static_cast<float>(m_Timer.GetElapsedTime());
  for (int i = 0; i < 3; ++i) {
    // Relies on the three displacement parameters following each other in the enum.
    const D3DXHANDLE h = m_Handles[kBumpTexCoordDispl1 + i];
    if (!h) continue;
    // The offsets add up over time, so a new speed changes the motion from here on without a jump.
    // At speed 0.02 a step of 0.5 moves the offset by 0.01. A layer without a handle does not
    // advance.
    m_BumpOffsets[i].x += dt * m_BumpSpeeds[i][0];
    m_BumpOffsets[i].y += dt * m_BumpSpeeds[i][1];
    const D3DXVECTOR4 v(m_BumpOffsets[i].x, m_BumpOffsets[i].y, 0, 0);
    m_pEffect->SetVector(h, &v);
  }
  if (m_Handles[kEyePosition] && m_pCamera) {
    const D3DXVECTOR3* p = m_pCamera->GetPosition();
    const D3DXVECTOR4 v(p->x, p->y, p->z, 0);
    m_pEffect->SetVector(m_Handles[kEyePosition], &v);
  }
  if (!m_bSpecularLightSource) return;
  // A light was asked for at compile time. If the effect has no input for it, or there is no light
  // to give, the flag is cleared and a rebuild is asked for, which compiles without
  // USE_SPECULAR_LIGHTSOURCE. With the flag down, the messages below do not repeat each frame.
  const bool uses = m_Handles[kLightPosition] || m_Handles[kLightColor];
  if (!uses) {
    m_bSpecularLightSource = false;
    m_bRebuild = true;
  } else if (!m_pLightSystem) {
    g_Log.Printf("Error: WaterfallPond need to set light system.\n");
    m_bSpecularLightSource = false;
    m_bRebuild = true;
  } else if (m_pLightSystem->m_Lights.empty()) {
    g_Log.Printf(
        "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't light "
        "sources.\n");
    m_bSpecularLightSource = false;
    m_bRebuild = true;
  } else {
    // Only the first light of the system is used, and its specular colour rather than its diffuse
    // one.
    const D3DLIGHT9& light = m_pLightSystem->m_Lights.front()->m_Light;
    if (m_Handles[kLightPosition]) {
      const D3DXVECTOR4 v(light.Position.x, light.Position.y, light.Position.z, 1);
      m_pEffect->SetVector(m_Handles[kLightPosition], &v);
    }
    if (m_Handles[kLightColor]) {
      const D3DXVECTOR4 v(light.Specular.r, light.Specular.g, light.Specular.b, light.Specular.a);
      m_pEffect->SetVector(m_Handles[kLightColor], &v);
    }
  }
}

// A registration renews the list, so that reloads and rebuilds do not pile up bindings.
void CWaterfallPond::RegisterDepthBindings() {
  m_DepthBindings.clear();
  auto add = [this](const char* pName, std::function<void(EffectVariable&)> update) {
    TVariableBinding binding;
    binding.m_Name = pName;
    // Points to the member, not to a copy, so the binding reads the variables of whichever
    // technique m_DepthEffect holds when it is resolved.
    binding.m_pEffect = &m_DepthEffect;
    binding.m_Update = std::move(update);
    m_DepthBindings.push_back(std::move(binding));
  };
  // The matrix is captured through this and read at each update, so the pass gets the current one.
  // It is handed over transposed, as is the world matrix in RenderDepthTexture.
  add("ViewProjectionMatrix", [this](EffectVariable& v) { v.SetMatrix(Transposed(m_ViewProjection)); });
  add("EyePosition", [](EffectVariable& v) {
    D3DXVECTOR4 eye(0, 0, 0, 0);
    // Uses the global current camera, unlike SetEffectParameters, which uses m_pCamera. Without
    // one the eye is the origin.
    if (CurrentCamera) {
      const D3DXVECTOR3* p = CurrentCamera->GetPosition();
      eye = D3DXVECTOR4(p->x, p->y, p->z, 0);
    }
    WriteVector(v, eye);
  });
  add("DepthFactor", [this](EffectVariable& v) { WriteVector(v, D3DXVECTOR4(m_fDepthFactor, 0, 0, 0)); });
  add("ClipPlane",
      [this](EffectVariable& v) { WriteVector(v, D3DXVECTOR4(m_ClipPlane.a, m_ClipPlane.b, m_ClipPlane.c, m_ClipPlane.d)); });

  const TVariableTable& variables = m_DepthEffect.GetVariables();
  auto find = [&variables](const char* pName) {
    auto it = variables.find(pName);
    return it == variables.end() ? TEffectVariablePtr() : it->second.m_pVariable;
  };
  // The world matrix and texture differ from mesh to mesh, so they are held directly for the draw
  // loop instead of being bindings, which are updated once per pass.
  m_pDepthWorldMatrix = find("WorldMatrix");
  m_pDepthDiffuse = find("Diffuse");
  if (TEffectVariablePtr pPosition = find("WaterPosition")) {
    // Written once per registration, not each frame. The position of the water surface object is
    // preferred, and the stored one serves when there is none.
    const D3DXVECTOR3 p = m_pWaterSurface ? m_pWaterSurface->m_Position : m_WaterPosition;
    pPosition->SetVector(D3DXVECTOR4(p.x, p.y, p.z, 0));
  } else {
    g_Log.Printf("Error: Can't find variable \"%s\" in effect \"%s\"\n", "WaterPosition",
                 m_DepthMetaEffect.GetName().c_str());
  }
}

void CWaterfallPond::UpdateDepthBindings() {
  for (TVariableBinding& binding : m_DepthBindings) {
    // Each name is looked up once. It counts as resolved even when the effect lacks it, so a
    // missing variable costs no search in later frames and is just skipped.
    if (!binding.m_bResolved) {
      const TVariableTable& variables = binding.m_pEffect->GetVariables();
      auto it = variables.find(binding.m_Name);
      if (it != variables.end()) binding.m_pVariable = it->second.m_pVariable;
      binding.m_bResolved = true;
    }
    if (binding.m_pVariable) binding.m_Update(*binding.m_pVariable);
  }
}

namespace {

// The texture that shapes a mesh's outline in the depth pass: its alpha-carrying map first.
IDirect3DTexture9* DepthPassTexture(Mesh* pMesh) {
  Material* pMaterial = pMesh->GetMaterial();
  if (!pMaterial) return nullptr;
  MaterialEffect& e = pMaterial->m_Effect;
  // The order matters: a diffuse map with alpha wins over a separate alpha map, and the plain
  // diffuse map comes last. Only the first texture of each map is looked at, and null is returned
  // when none has one.
  for (Map* pMap : {static_cast<Map*>(&e.m_DiffuseAlphaMap), static_cast<Map*>(&e.m_AlphaMap),
                    static_cast<Map*>(&e.m_DiffuseMap)})
    if (!pMap->m_Textures.empty() && pMap->m_Textures.front()) return pMap->m_Textures.front();
  return nullptr;
}

}  // namespace

void CWaterfallPond::RenderDepthTexture() {
  if (!m_bDepthTexture || !m_DepthTarget.IsCreated()) return;
  // Leaves before any state is pushed, so a failed start has nothing to undo.
  if (FAILED(m_DepthTarget.Begin(false))) return;
  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  pCache->PushStates();
  D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water_depth_texture");
  // White clears the target to 1, so pixels that no underwater object covers read as 1.
  pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  // Has to come before the bindings are updated, because the ClipPlane binding copies the plane
  // computed here.
  ComputeClipPlane();
  UpdateDepthBindings();
  for (GeomObject* pObject : m_UnderwaterObjects) {
    for (unsigned i = 0; i < pObject->GetNumMeshes(); ++i) {
      Mesh* pMesh = pObject->GetMesh(i);
      if (m_pDepthWorldMatrix) m_pDepthWorldMatrix->SetMatrix(Transposed(pObject->m_WorldMatrix));
      if (m_pDepthDiffuse) m_pDepthDiffuse->SetTexture(DepthPassTexture(pMesh));
      // The two flags are switched off so that the mesh draws with the pass applied below instead
      // of its own material setup. They are put back afterwards because other passes draw the same
      // meshes.
      const bool fixedFunction = pMesh->m_bFixedFunction, useMaterial = pMesh->m_bUseMaterial;
      pMesh->m_bFixedFunction = false;
      pMesh->m_bUseMaterial = false;
      // The mesh is drawn once for each pass, and Apply has to come first because RenderMesh draws
      // with the state it set.
      for (size_t pass = 0; pass < m_DepthEffect.GetPassCount(); ++pass) {
        m_DepthEffect.GetPass(pass).Apply();
        pObject->RenderMesh(pDevice, i);
      }
      pMesh->m_bFixedFunction = fixedFunction;
      pMesh->m_bUseMaterial = useMaterial;
    }
  }
  D3DPERF_EndEvent();
  // The states are restored while the depth target is still active, and End then closes what Begin
  // opened, in reverse order of the start.
  pCache->PopStates();
  m_DepthTarget.End();
}
