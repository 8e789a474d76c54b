// The pond's surface effect: a D3DX effect file built with the macros of its switches, every
// parameter found by semantic, its settings bound to tuning keys, and a depth texture of the
// objects under the water drawn beforehand through the "WaterDepth" meta-effect.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Effect.h"
#include "D3DX9/D3DX9Math.h"
#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Graphics/CDeviceObject.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/CLocalTimer.h"

class Camera;
class GeomObject;
class LightSystem;
class TuningControl;
class WaterSurfaceObject;

class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver {
 public:
  // Effect parameters, each found by its semantic.
  enum TParameter {
    kTextureDiffuse,
    kTextureBump,
    kTextureBump1,
    kTextureBump2,
    kTextureSpecular,
    kTextureEnvironment,
    kTextureReflection,
    kTextureRefraction,
    kTextureDepth,
    kMatrixWorld,
    kMatrixWorldView,
    kMatrixWorldViewProjection,
    kBumpTexCoordDispl1,
    kBumpTexCoordDispl2,
    kBumpTexCoordDispl3,
    kBumpTexCoordTile,
    kBumpCorrection,
    kRefractIntensityPixel,
    kRefractFogColor,
    kRefractShadeColor,
    kRefractAttenuation,
    kReflectIntensityPixel,
    kReflectShadeColor,
    kProjectionScale,
    kProjectionShift,
    kFresnelPow,
    kBumpAttenuationMin,
    kBumpAttenuationMax,
    kEyePosition,
    kFogDensity,
    kFogDensity2,
    kFogColor,
    kLightPosition,
    kLightColor,
    kSpecularPower,
    kSpecularLevel,
    kSpecularIntensityPixel,
    kReflectionContrast,
    kReflectionBrightness,
    kPlanarVsCubemapFactor,
    kRefractExpansionVertex,
    kRefractDisplVertex,
    kReflectIntensityVertex,
    kRefractDepth,
    kParameterCount
  };
  // First and last of the values that tuning sets and a build uploads.
  static constexpr int kFirstValue = kBumpTexCoordTile;
  static const char* const kSemantics[kParameterCount];
  // Whether the parameter is one float (uploaded with SetFloat), else a float4.
  static bool IsScalar(int parameter);

  // One variable of the water-depth effect copy, written before every depth pass.
  struct TVariableBinding {
    std::string m_Name;
    TEffectVariablePtr m_pVariable;
    Technique* m_pEffect = nullptr;
    bool m_bResolved = false;
    std::function<void(EffectVariable&)> m_Update;
  };

  CWaterfallPond();
  ~CWaterfallPond() override;

  void BindTuning(const std::string& prefix, TuningControl* pTuning, bool fog);
  void Render();
  HRESULT CreateDepthTarget();
  void ComputeClipPlane();
  void OnLostDevice() override;
  void OnEffectUpdate(const std::weak_ptr<Effect>& effect) override;
  void UpdateWaterDepthEffect();
  HRESULT CreateEffect();
  void FetchEffectParameters();
  void SetEffectParameters();
  void RenderDepthTexture();
  void RegisterDepthBindings();
  void UpdateDepthBindings();

  // A setting: stored, and set on the effect at once when the effect has the parameter.
  void SetValue(int parameter, const D3DXVECTOR4& value);
  const D3DXVECTOR4& GetValue(int parameter) const { return m_Values[parameter]; }
  void SetTexture(int parameter, IDirect3DBaseTexture9* pTexture);
  // The macro names of the next build, in order.
  std::vector<std::string> GetMacroNames() const;
  D3DXHANDLE GetHandle(int parameter) const { return m_Handles[parameter]; }
  ID3DXEffect* GetEffect() const { return m_pEffect; }
  void SetClipPlaneShift(float shift);
  void SetProjectionScale(float x, float y, float z, float w);
  // The shallow water's texture-space transform of the frame: scale and shift x, y.
  void SetTextureSpace(const D3DXVECTOR2& scale, const D3DXVECTOR2& shift);
  void SetDepthFactor(float factor) { m_fDepthFactor = factor; }

  // Inputs written by the owner.
  std::string m_EffectFileName = "water.fx";
  Camera* m_pCamera = nullptr;
  WaterSurfaceObject* m_pWaterSurface = nullptr;
  D3DXVECTOR3 m_WaterPosition = D3DXVECTOR3(0, 0, 0);
  UINT m_uDepthWidth = 0, m_uDepthHeight = 0;
  std::vector<GeomObject*> m_UnderwaterObjects;
  IDirect3DTexture9* m_pDiffuseTexture = nullptr;
  IDirect3DTexture9* m_pBumpTextures[3] = {nullptr, nullptr, nullptr};
  IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9* m_pReflectionTexture = nullptr;
  IDirect3DTexture9* m_pRefractionTexture = nullptr;
  IDirect3DTexture9* m_pSpecularTexture = nullptr;
  float m_ProjectionScale[4] = {1, 1, 1, 1};
  float m_ProjectionShift[3] = {0, 0, 0};
  LightSystem* m_pLightSystem = nullptr;
  bool m_bDepthTexture = true;
  bool m_bRefraction = true;
  bool m_bSpecularTexture = false;
  bool m_bSpecularLightSource = false;
  bool m_bSimpleDiffuse = false;
  bool m_bRebuild = true;

  // Own state.
  ID3DXEffect* m_pEffect = nullptr;
  std::string m_ErrorText;
  D3DXHANDLE m_Handles[kParameterCount] = {};
  D3DXVECTOR4 m_Values[kParameterCount];
  float m_fDepthFactor = 0.01f;
  bool m_bWireframe = false;
  float m_DiffuseTiling[2] = {0, 0};
  float m_DiffuseSpeed[2] = {0, 0};
  float m_fDiffuseAlpha = 0;
  float m_BumpSpeeds[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  CLocalTimer m_Timer;
  D3DXVECTOR2 m_BumpOffsets[3];
  D3DXMATRIX m_World, m_WorldView, m_ViewProjection;
  CRenderToTexture m_DepthTarget;
  Effect m_DepthMetaEffect;
  Technique m_DepthEffect;
  TEffectVariablePtr m_pDepthWorldMatrix;
  TEffectVariablePtr m_pDepthDiffuse;
  std::vector<TVariableBinding> m_DepthBindings;
  D3DXPLANE m_ClipPlane = D3DXPLANE(0, 0, -1, 0);
  float m_fClipPlaneShift = 0;
  std::string m_TuningPrefix;
  TuningControl* m_pTuning = nullptr;
  bool m_bTuningFog = true;

 private:
  void UploadValue(int parameter);
  void UploadTexture(int parameter, IDirect3DBaseTexture9* pTexture);
  // A key is linked once per tree: rebuilds bind again and must not pile up links.
  bool Linked(const std::string& key);
  TuningControl* m_pLinkedTuning = nullptr;
  std::set<std::string> m_LinkedKeys;
  std::shared_ptr<CWaterfallPond*> m_pLifetime;
};
