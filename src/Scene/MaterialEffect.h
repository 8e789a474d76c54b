// A material's instance of a meta-effect: the material's eleven texture maps, the choice of the
// meta-effect that fits the maps in use, the selected technique with its variables bound to the
// maps, the engine values and the lights, and the per-light passes of "OmniPass" techniques.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Engine/Effect.h"
#include "Graphics/TexMap.h"
#include "Utils/CLocalTimer.h"

class CDeviceStateCache;
class Material;
namespace ScenePack {
class Material;
}  // namespace ScenePack

// Map ids: positions in the map list, and what GetMapId gives for a pack type name.
enum TMapId {
  kMapDiffuse = 0,
  kMapDiffuse2 = 1,
  kMapDiffuse3 = 2,
  kMapBump = 3,
  kMapEnvironment = 4,
  kMapAlpha = 5,
  kMapLight = 6,
  kMapDiffuseAlpha = 7,
  kMapEnvironmentAlpha = 8,
  kMapProjection = 9,
  kMapSpecular = 10,
  kMapCount = 11,
};

int GetMapId(const std::string& typeName);

// Depth bias of the later passes of "OmniPass" materials (0.001 until set).
void SetMultipassDepthBias(float bias);

struct TMapEntry {
  std::string m_Name;
  Map* m_pMap = nullptr;
  bool m_bInUse = false;
};

// The variables of one map in one technique.
struct TMapVariableBinding {
  enum : BYTE {
    kTexture = 1,
    kTexCoordIndex = 2,
    kTransformMatrix = 4,
    kTransformFlags = 8,
    kAddressU = 16,
    kAddressV = 32,
  };
  BYTE m_Presence = 0;
  EffectVariable* m_pVariables[6] = {};

  void Bind(Technique& technique, const std::string& mapName);
  void Update(Map* pMap, bool force);
};

struct TEngineVariableBinding {
  std::shared_ptr<EffectVariable> m_pVariable;
  int m_nId = 0;
};

class MaterialEffect : public Effect {
 public:
  typedef std::map<std::string, const ScenePack::TextureImage*> TImageMap;

  // Engine variable ids (19 is unused).
  enum TEngineVariable {
    kWorldViewProjectionMatrix = 0,
    kViewProjectionMatrix = 1,
    kWorldViewMatrix = 2,
    kWorldMatrix = 3,
    kInverseWorldMatrix = 4,
    kEyePosition = 5,
    kTextureFactor = 6,
    kInverseTransposeWorldMatrix = 7,
    kNormalizationCubeMap = 8,
    kLightPosition = 9,
    kLightRangeValues = 10,
    kLightMaterialAmbient = 11,
    kLightMaterialDiffuse = 12,
    kLightMaterialSpecular = 13,
    kMaterialDiffuse = 14,
    kEnvironmentType = 15,
    kInverseTransposeWorldViewMatrix = 16,
    kSpecularType = 17,
    kInverseTransposeViewMatrix = 18,
    kFogColor = 20,
    kFogDensity = 21,
    kFogLinearParameters = 22,
    kAmbient = 23,
    kAmbientColor = 24,
    kLightRange = 25,
    kLightDirection = 26,
    kShaderLightParameters = 27,
    kTime = 28,
    kProjectionMatrix = 29,
    kViewMatrix = 30,
    kDepthBias = 31,
    kClipPlane = 32,
    kFogParams = 33,
  };

  // Order of the light variables and of the scratch arrays.
  enum TLightVariable {
    kLVPosition = 0,
    kLVMaterialDiffuse,
    kLVMaterialAmbient,
    kLVMaterialSpecular,
    kLVRangeValues,
    kLVAttenuations,
    kLVRange,
    kLVShaderLightParameters,
    kLightVariableCount
  };
  enum TScratchArray {
    kSARange = 0,
    kSADirection,
    kSAShaderLightParameters,
    kSAPosition,
    kSAMaterialDiffuse,
    kSAMaterialSpecular,
    kSAMaterialAmbient,
    kSARangeValues,
    kScratchArrayCount
  };

  explicit MaterialEffect(Material* pOwner);
  MaterialEffect(const MaterialEffect&) = delete;
  ~MaterialEffect();
  MaterialEffect& operator=(const MaterialEffect& source);

  void BuildMapList();
  void LoadMaps(const ScenePack::Material& record, const TImageMap& images, Scene* pScene);
  void FindForMaps();
  void SetupTechnique();
  int GetPassCount();
  void ApplyPass(int pass);
  int GetLightSlotForPass(int pass) const;
  int GetTechniquePass(int pass) const;
  // Points the Lua input name at the texture-coordinate entry of the map it names; false when
  // no map in use is named by it.
  bool MatchTexCoordInput(const std::string& name, int*& pInput);

  // Variable binding.
  void BindMapVariables();
  void BindEngineVariables(Technique& technique, std::vector<TEngineVariableBinding>& bindings);
  void UpdateEngineVariables(int lightSlot);
  void UpdateVariables(int lightSlot);
  void BindLightVariables();
  void SetLightVariables(int slot);
  void BindAmbientVariables();
  void ApplyAmbientPass(int pass);
  void ApplyLightingPass(int pass);
  void FindAmbientEffect();

  // The map names of the entries in use, in map-list order.
  std::vector<std::string> GetMapNamesInUse() const;
  bool IsMapInUse(int id) const { return id >= 0 && id < (int)m_MapList.size() && m_MapList[id].m_bInUse; }
  void SetMapInUse(int id, bool inUse) { m_MapList[id].m_bInUse = inUse; }
  bool IsTechniqueValid() const { return m_bTechniqueValid; }
  Technique* GetSelectedTechnique() const { return m_pSelectedTechnique; }
  bool IsOmniPass() const { return m_bOmniPass; }
  const Technique& GetAmbientTechnique() const { return m_AmbientTechnique; }
  const std::string& GetAmbientEffectName() const { return m_AmbientEffectName; }

  bool m_bFound = false;
  bool m_bNewMetaEffect = false;
  std::string m_NameTemplate;
  Technique* m_pSelectedTechnique = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  CDeviceStateCache* m_pDeviceStateCache = nullptr;
  Material* m_pOwner = nullptr;
  CLocalTimer m_Timer;
  std::vector<TMapEntry> m_MapList;

  DiffuseMap m_DiffuseMap;
  DiffuseMap m_Diffuse2Map;
  DiffuseMap m_Diffuse3Map;
  AlphaMap m_AlphaMap;
  LightMap m_LightMap;
  EnvironmentMap m_EnvironmentMap;
  DiffuseAlphaMap m_DiffuseAlphaMap;
  AlphaMap m_EnvironmentAlphaMap;
  ProjectionMap m_ProjectionMap;
  DiffuseMap m_BumpMap;
  EnvironmentMap m_SpecularMap;

  std::vector<TMapVariableBinding> m_MapBindings;
  std::vector<TEngineVariableBinding> m_EngineBindings;
  std::map<std::string, int> m_EngineVariableIds;
  bool m_bOmniPass = false;
  // The manager's ambient meta-effect as the last search found it: never run or changed here,
  // and not read afterwards (a reload may free it); its name is kept apart.
  Effect* m_pAmbientEffect = nullptr;
  std::string m_AmbientEffectName;
  Technique m_AmbientTechnique;
  std::shared_ptr<EffectVariable> m_LightVariables[kLightVariableCount];
  TMapVariableBinding m_AmbientDiffuse;
  TMapVariableBinding m_AmbientLight;
  std::shared_ptr<EffectVariable> m_pAmbientTextureFactor;
  TMapVariableBinding m_AmbientEnvironment;
  TMapVariableBinding m_AmbientBump;
  TMapVariableBinding m_AmbientEnvironmentAlpha;
  std::string m_AmbientNameTemplate;
  std::vector<D3DXVECTOR4> m_ScratchArrays[kScratchArrayCount];
  int m_nPassCount = 0;
  bool m_bTechniqueValid = false;
  bool m_bTexCoordChanged = false;
  std::map<int, int> m_TexCoordTable;

 private:
  void WriteLightArray(int id, EffectVariable& variable, int lightSlot);
};

// The process-wide normalization cube map: fills it with unit directions packed as colours.
bool FillNormalizationCubeMap();
// Releases the normalization cube map so that a device can be destroyed with nothing alive; the
// next technique that uses it makes it again.
void ReleaseNormalizationCubeMap();
// Copies the light of the lowest enabled slot; false when no slot is enabled.
bool GetFirstEnabledLight(CDeviceStateCache* pCache, D3DLIGHT9& light);
