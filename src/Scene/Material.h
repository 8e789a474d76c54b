// A scene material: colours, culling, alpha reference, texture maps and the meta-effect chosen
// for them, the integer parameters that feed the effect's Lua text, and the pack's metadata.
// The effect is chosen lazily: anything that changes what it depends on marks the material
// dirty, and the next draw (or UpdateEffect) searches, instantiates and binds it again.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "D3D9/D3D9.h"
#include "Engine/EffectManager.h"
#include "Scene/MaterialEffect.h"

namespace ScenePack {
class Material;
class TextureImage;
}  // namespace ScenePack
class Scene;
class EffectVariable;

struct TMaterialParameter {
  std::shared_ptr<EffectVariable> m_pVariable;  // empty until bound
  bool m_bActive = false;                       // the meta-effect's Lua text reads it
  int m_nValue = 0;
};

class Material : public EffectUpdateObserver {
 public:
  typedef std::map<std::string, const ScenePack::TextureImage*> TImageMap;

  Material();
  Material(const ScenePack::Material& record, const TImageMap& images, Scene* pScene);
  Material(const Material& source, const std::string& name);
  Material& operator=(const Material& source);
  ~Material() override;

  HRESULT ApplyPass(IDirect3DDevice9* pDevice, int pass);
  void UpdateEffect();
  void SetEffectNameTemplate(const char* pTemplate);
  void SetParameter(const char* pName, int value);
  bool UsesTangentStream();
  std::string GetName() const { return m_Name; }
  void OnEffectUpdate(const std::weak_ptr<Effect>& effect) override;

  // Instantiates the chosen meta-effect for this material: runs its Lua text with the meta-text
  // inputs and takes the compiled variant for their values.
  void RebuildEffect();
  // Binds (when unbound) and writes the integer parameters; every pass.
  void ApplyParameters();
  // A material whose metadata asks for a diffuse mix moves to the mix family.
  void ApplyDiffuseMix();

  // The mix type and index that metadata asks for; false when it asks for no diffuse mix. A
  // mode that is not a known name gives type 1, an index that is not a number 0; both log.
  static bool ReadDiffuseMix(const nlohmann::json& metadata, const std::string& materialName, int* pType,
                             int* pIndex);
  // Parses metadata text; malformed text logs and leaves the metadata null.
  static nlohmann::json ParseMetadata(const std::string& text, const std::string& materialName);

  // Alive while the material is: tuning links hold it weakly, so a link that outlives its
  // material does nothing instead of writing into freed memory.
  std::weak_ptr<Material*> GetLifetimeToken() const { return m_pLifetime; }

  D3DMATERIAL9 m_D3DMaterial;
  std::string m_Name;
  int m_nTwoSided = 1;
  MaterialEffect m_Effect;
  int m_nAlphaRef = 0;
  std::map<std::string, TMaterialParameter> m_Parameters;
  std::map<std::string, int*> m_MetaTextInputs;
  bool m_bDirty = true;
  nlohmann::json m_Metadata;

 private:
  void SetDefaults();
  std::shared_ptr<Material*> m_pLifetime;
};
