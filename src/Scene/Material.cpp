/*
 * Holds a surface's colours, states and named parameters, and prepares a matching effect variant
 * when it is drawn. Changes mostly just set m_bDirty; ApplyPass then calls UpdateEffect, which
 * finds the effect for the maps, applies the metadata's diffuse mix and lets RebuildEffect run the
 * effect's Lua text on the parameter values. The text's inputs point at values inside
 * m_Parameters, so that map must not be emptied while the inputs are still in use. Compiled
 * variants are shared through the EffectManager, keyed by file name and input values.
 */
#include "Scene/Material.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Graphics/CDeviceStateCache.h"
#include "Scene/Scene.pb.h"
#include "Utils/CExternLog.h"

namespace {

void SetColor(D3DCOLORVALUE& color, float r, float g, float b, float a) {
  color.r = r;
  color.g = g;
  color.b = b;
  color.a = a;
}

void SetColor(D3DCOLORVALUE& color, const ScenePack::Color& source) {
  SetColor(color, source.r(), source.g(), source.b(), source.a());
}

const std::pair<const char*, int> kDiffuseMixModes[] = {
    {"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5}};

}  // namespace

// m_pLifetime holds this object's own address, so operator= leaves it alone: a copied one would
// name the wrong material.
Material::Material() : m_Effect(this), m_pLifetime(std::make_shared<Material*>(this)) {
  EffectManager::GetInstance()->AddObserver(this);
  SetDefaults();
}

void Material::SetDefaults() {
  m_D3DMaterial = D3DMATERIAL9();
  SetColor(m_D3DMaterial.Diffuse, 1, 1, 1, 1);
  SetColor(m_D3DMaterial.Ambient, 1, 1, 1, 1);
  SetColor(m_D3DMaterial.Specular, 0, 0, 0, 0);
  SetColor(m_D3DMaterial.Emissive, 0, 0, 0, 0);
  m_D3DMaterial.Power = 0;
}

Material::Material(const ScenePack::Material& record, const TImageMap& images, Scene* pScene) : Material() {
  m_Name = record.name();
  SetColor(m_D3DMaterial.Diffuse, record.diffuse());
  SetColor(m_D3DMaterial.Ambient, record.ambient());
  SetColor(m_D3DMaterial.Specular, record.specular());
  SetColor(m_D3DMaterial.Emissive, record.emissive());
  m_D3DMaterial.Power = record.power();
  // The name must already be set, since a parse error is logged with it.
  if (record.has_metadata()) m_Metadata = ParseMetadata(record.metadata(), m_Name);
  m_nAlphaRef = record.has_alpharef() ? record.alpharef() : 0;
  m_nTwoSided = record.has_twosided() ? record.twosided() : 0;
  m_Effect.LoadMaps(record, images, pScene);
  m_bDirty = true;
}

// Delegating to the default constructor registers the copy as an observer, which assignment does
// not do.
Material::Material(const Material& source, const std::string& name) : Material() {
  *this = source;
  if (!m_Effect.m_pDevice) m_Effect.m_pDevice = GetDeviceStateCache()->GetDevice();
  m_Effect.m_pOwner = this;
  m_Effect.BuildMapList();
  m_Effect.FindForMaps();
  // The assignment above brought the source's name and dirty flag, so both are set after it.
  m_Name = name;
  m_bDirty = true;
}

Material& Material::operator=(const Material& source) {
  if (this == &source) return *this;
  m_D3DMaterial = source.m_D3DMaterial;
  m_Name = source.m_Name;
  m_nTwoSided = source.m_nTwoSided;
  m_Effect = source.m_Effect;
  // Set again after the assignment, since this effect belongs to the copy and not to the source.
  m_Effect.m_pOwner = this;
  m_Effect.BuildMapList();
  m_nAlphaRef = source.m_nAlphaRef;
  // The source's variables belong to the source's technique: the copy binds its own.
  m_Parameters.clear();
  for (const auto& [name, parameter] : source.m_Parameters) {
    TMaterialParameter& copy = m_Parameters[name];
    copy.m_bActive = parameter.m_bActive;
    copy.m_nValue = parameter.m_nValue;
  }
  // Inputs point at the source's values; the copy's next rebuild makes its own.
  m_MetaTextInputs.clear();
  for (const auto& [name, pValue] : source.m_MetaTextInputs) m_MetaTextInputs[name] = nullptr;
  // Makes the next RebuildEffect drop the null inputs and the copied active marks before new
  // inputs are collected.
  m_Effect.m_bNewMetaEffect = true;
  m_bDirty = source.m_bDirty;
  m_Metadata = source.m_Metadata;
  return *this;
}

// The observer base unregisters from the manager.
Material::~Material() = default;

nlohmann::json Material::ParseMetadata(const std::string& text, const std::string& materialName) {
  // The last argument turns exceptions off, so bad text yields a discarded value. The null result
  // then makes ReadDiffuseMix report that there is no mix.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    g_Log.Printf("Error: malformed metadata of material %s ignored.\n", materialName.c_str());
    return nlohmann::json();
  }
  return value;
}

HRESULT Material::ApplyPass(IDirect3DDevice9* pDevice, int pass) {
  if (m_bDirty) UpdateEffect();
  // Fails before any device state has been touched.
  if (!m_Effect.IsTechniqueValid()) return E_FAIL;
  pDevice->SetMaterial(&m_D3DMaterial);
  CDeviceStateCache* pCache = m_Effect.m_pDeviceStateCache;
  pCache->SetRenderState(D3DRS_ALPHAREF, (DWORD)m_nAlphaRef);
  pCache->SetRenderState(D3DRS_CULLMODE, m_nTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
  ApplyParameters();
  m_Effect.ApplyPass(pass);
  // Noticed only after the pass was applied, so the rebuilt text takes effect from the next
  // ApplyPass.
  if (m_Effect.m_bTexCoordChanged) {
    m_Effect.m_LuaText.Invalidate();
    m_Effect.m_bTexCoordChanged = false;
    m_bDirty = true;
  }
  return S_OK;
}

// The order matters: the diffuse mix can change the effect and its parameters, so it precedes
// RebuildEffect, and loading a variant there invalidates the technique, so that is set up last.
void Material::UpdateEffect() {
  if (!m_Effect.m_pDevice) m_Effect.m_pDevice = m_Effect.m_pDeviceStateCache->GetDevice();
  m_Effect.FindForMaps();
  ApplyDiffuseMix();
  RebuildEffect();
  if (!m_Effect.IsTechniqueValid()) {
    m_Effect.SetupTechnique();
    // Parameters bound to the former technique's variables bind again to the new one's.
    for (auto& [name, parameter] : m_Parameters) parameter.m_pVariable.reset();
  }
  // Cleared at the end because SetParameter, called through ApplyDiffuseMix, may have set it
  // during this update.
  m_bDirty = false;
}

void Material::SetEffectNameTemplate(const char* pTemplate) {
  m_Effect.m_NameTemplate = pTemplate ? pTemplate : "";
  m_bDirty = true;
}

bool Material::UsesTangentStream() {
  Technique* pTechnique = m_Effect.GetSelectedTechnique();
  if (!pTechnique) return false;
  return pTechnique->UsesSemantic(SSTangent);
}

void Material::OnEffectUpdate(const std::weak_ptr<Effect>& effect) {
  std::shared_ptr<Effect> pEffect = effect.lock();
  if (!pEffect) return;
  const std::string name = pEffect->GetName();
  // Updates of effects other than the two this material names are ignored. For those two, the
  // variables are released at once and looked up again by ApplyParameters.
  if (name != m_Effect.GetName() && name != m_Effect.GetAmbientEffectName()) return;
  m_bDirty = true;
  for (auto& [parameterName, parameter] : m_Parameters) parameter.m_pVariable.reset();
}

void Material::RebuildEffect() {
  MaterialEffect& effect = m_Effect;
  if (!effect.m_bHasLua) {
    m_Parameters.clear();
    // The inputs pointed at the parameters' values.
    m_MetaTextInputs.clear();
    return;
  }
  if (effect.m_bNewMetaEffect) {
    m_MetaTextInputs.clear();
    // Marked inactive rather than erased, so a value set earlier is still there if the new text
    // asks for the same name.
    for (auto& [name, parameter] : m_Parameters) parameter.m_bActive = false;
    effect.m_bNewMetaEffect = false;
  }
  if (!effect.m_LuaText.IsUpToDate()) {
    effect.m_bLoaded = false;
    // Each run adds the names it missed, so the loop ends once every name the blocks read is
    // an input; the bound only stops text that asks for a new name on every run.
    const int kMaxRuns = 64;
    for (int run = 0; run < kMaxRuns; ++run) {
      LuaMetaText::SetCurrentFileName(effect.m_FileName);
      // If the text reads B only once A is known, the first run reports A, the second B and the
      // third nothing.
      const std::set<std::string> missing = effect.m_LuaText.Update(m_MetaTextInputs);
      if (missing.empty()) break;
      for (const std::string& name : missing) {
        TMaterialParameter& parameter = m_Parameters[name];
        parameter.m_bActive = true;
        // Refers to the map's own pointer, so MatchTexCoordInput can bind it directly; otherwise
        // it points at the parameter's value. Map elements do not move on insertion, so these
        // pointers survive later additions.
        int*& pInput = m_MetaTextInputs[name];
        pInput = nullptr;
        if (!effect.MatchTexCoordInput(name, pInput)) pInput = &parameter.m_nValue;
      }
    }
  }
  if (!effect.m_bLoaded) {
    std::map<std::string, int> values;
    // A snapshot of the values is the variant's key; inputs without a source are left out.
    for (const auto& [name, pValue] : m_MetaTextInputs) {
      if (pValue) values[name] = *pValue;
    }
    EffectManager* pManager = EffectManager::GetInstance();
    const Effect* pCached = pManager->FindCompiledVariant(effect.m_FileName, values);
    // Keep the Lua state of this material's text across the copy.
    CLuaMetaText luaText = effect.m_LuaText;
    if (pCached) {
      // Assigns just the Effect base, leaving the members that MaterialEffect adds, such as its
      // owner, as they are.
      effect.Effect::operator=(*pCached);
    } else {
      effect.Load();
      pManager->AddCompiledVariant(effect.m_FileName, values, effect);
    }
    effect.m_LuaText = luaText;
    effect.m_bLoaded = true;
    // The former selection belonged to the replaced content. Marking the technique invalid makes
    // UpdateEffect set up a new one.
    effect.m_pSelectedTechnique = nullptr;
    effect.m_bTechniqueValid = false;
  }
}

void Material::ApplyParameters() {
  for (auto& [name, parameter] : m_Parameters) {
    // Variables are bound on first use; a name for which none was found is looked up again on the
    // next call.
    if (!parameter.m_pVariable) {
      if (m_bDirty) UpdateEffect();
      Technique* pTechnique = m_Effect.GetSelectedTechnique();
      if (m_Effect.IsTechniqueValid() && pTechnique) parameter.m_pVariable = pTechnique->GetVariable(name);
    }
    if (parameter.m_pVariable) parameter.m_pVariable->SetDWORD((DWORD)parameter.m_nValue);
  }
}

void Material::SetParameter(const char* pName, int value) {
  // A null name is stored under the empty string, and an unknown name creates an entry.
  TMaterialParameter& parameter = m_Parameters[pName ? pName : ""];
  const int former = parameter.m_nValue;
  parameter.m_nValue = value;
  // An inactive parameter is no input of the effect text, so its new value needs no rebuild and is
  // simply sent by ApplyParameters once bound.
  if (parameter.m_bActive && value != former) m_bDirty = true;
}

bool Material::ReadDiffuseMix(const nlohmann::json& metadata, const std::string& materialName, int* pType,
                              int* pIndex) {
  // Returns false with both outputs untouched. Once the key exists the result is true, even if its
  // value is bad: an unknown mode is logged and leaves type 1, while "SCREEN" gives 5.
  if (!metadata.is_object() || !metadata.contains("diffuseMixMode")) return false;
  const nlohmann::json& mode = metadata["diffuseMixMode"];
  *pType = 1;
  if (!mode.is_string()) {
    // A value that is no text is named by its kind (dumping it could recurse without bound).
    g_Log.Printf("Error: Unknown color mix mode: %s in material %s.\n", mode.type_name(), materialName.c_str());
  } else {
    const std::string& text = mode.get_ref<const std::string&>();
    bool known = false;
    for (const auto& [name, number] : kDiffuseMixModes) {
      if (text == name) {
        *pType = number;
        known = true;
      }
    }
    if (!known) g_Log.Printf("Error: Unknown color mix mode: %s in material %s.\n", text.c_str(), materialName.c_str());
  }

  *pIndex = 0;
  if (metadata.contains("diffuseMixIndex")) {
    const nlohmann::json& value = metadata["diffuseMixIndex"];
    // The unsigned test must precede the integer test, which also accepts unsigned values and
    // would read a huge one as negative. For example, true gives 1, 5000000000 stops at 2147483647
    // and -2.9 becomes -2.
    if (value.is_boolean()) {
      *pIndex = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
      *pIndex = (int)std::min<uint64_t>(value.get<uint64_t>(), INT32_MAX);
    } else if (value.is_number_integer()) {
      *pIndex = (int)std::clamp<int64_t>(value.get<int64_t>(), INT32_MIN, INT32_MAX);
    } else if (value.is_number_float()) {
      // Truncated toward zero; out-of-range values stop at the ends, NaN gives 0.
      const double number = value.get<double>();
      *pIndex = number != number ? 0 : (int)std::clamp(std::trunc(number), -2147483648.0, 2147483647.0);
    } else {
      g_Log.Printf("Error: diffuseMixIndex of material %s is not a number but %s.\n", materialName.c_str(),
                   value.type_name());
    }
  }
  return true;
}

void Material::ApplyDiffuseMix() {
  int type = 1, index = 0;
  if (!ReadDiffuseMix(m_Metadata, m_Name, &type, &index)) return;
  // An effect already of this family is kept; otherwise the template is replaced and the search
  // repeated, so that RebuildEffect works on the new effect.
  if (m_Effect.GetName().find("MatDiffMix") == std::string::npos) {
    m_Effect.m_NameTemplate = "MatDiffMix.*";
    if (!m_Effect.m_pDevice) m_Effect.m_pDevice = m_Effect.m_pDeviceStateCache->GetDevice();
    m_Effect.FindForMaps();
  }
  // Both entries are filled before RebuildEffect runs, so text that asks for these names reads the
  // metadata's values in the same update.
  m_Parameters["MatDiffMixType"].m_bActive = true;
  m_Parameters["MatDiffMixIndex"].m_bActive = true;
  SetParameter("MatDiffMixType", type);
  SetParameter("MatDiffMixIndex", index);
}
