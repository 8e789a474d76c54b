/*
 * Chooses the effect that fits a material's texture maps and draws the material with it pass by
 * pass. LoadMaps fills the maps and marks the entries in use, FindForMaps asks the effect manager
 * for an effect offering those map names and copies it into this object, and SetupTechnique takes
 * its first technique and binds the variables. ApplyPass then refreshes the values and applies one
 * pass. For "OmniPass" techniques the pass numbers cover the ambient technique first and then one
 * block of passes per enabled light, and the pass helpers must agree on that layout.
 */
#include "Scene/MaterialEffect.h"

#include <cstring>

#include "Engine/EffectManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Light.h"
#include "Scene/Material.h"
#include "Scene/Scene.pb.h"
#include "Utils/CExternLog.h"
#include "Windows/FloatBits.h"

namespace {

// Entry 7 carries the name "Diffuse" too: a diffuse texture with alpha offers a "Diffuse" map.
const char* const kMapNames[kMapCount] = {"Diffuse", "Diffuse2",         "Diffuse3",   "Bump",
                                          "Environment", "Alpha",      "Light",      "Diffuse",
                                          "EnvironmentAlpha", "Projection", "Specular"};
// Indexed by TMapId like kMapNames, so both tables must keep the enum's order. The spellings
// differ at ids 7 and 8: a pack says "DiffuseAlpha" and "EnvAlpha" where effects are searched with
// "Diffuse" and "EnvironmentAlpha".
const char* const kPackTypeNames[kMapCount] = {"Diffuse", "Diffuse2",  "Diffuse3",   "Bump",
                                               "Environment", "Alpha", "Light",      "DiffuseAlpha",
                                               "EnvAlpha", "Projection", "Specular"};

// Ends the log line that the caller has begun with a message lacking its newline.
void LogMapNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) g_Log.Printf(" %s", name.c_str());
  g_Log.Printf("\n");
}

}  // namespace

// The match is exact and case-sensitive. An unknown name gives kMapCount, which is one past the
// last entry, so the result must be checked before it indexes m_MapList.
int GetMapId(const std::string& typeName) {
  for (int id = 0; id < kMapCount; ++id) {
    if (typeName == kPackTypeNames[id]) return id;
  }
  return kMapCount;
}

void SetMultipassDepthBias(float bias) { g_fMultipassDepthBias = bias; }

MaterialEffect::MaterialEffect(Material* pOwner)
    : m_NameTemplate("Basic.*"),
      m_pDeviceStateCache(GetDeviceStateCache()),
      m_pOwner(pOwner),
      m_AlphaMap(kMapAlpha),
      m_EnvironmentAlphaMap(kMapAlpha),
      m_AmbientNameTemplate("Basic.*") {
  BuildMapList();
}

MaterialEffect::~MaterialEffect() = default;

// m_bFound comes across, so SetupTechnique can run on the copy without a new search. The map and
// ambient bindings hold raw variable pointers, which is why they are emptied instead of copied,
// and m_bTechniqueValid drops until they are bound again. The timer and the scratch arrays stay
// this object's own.
MaterialEffect& MaterialEffect::operator=(const MaterialEffect& source) {
  if (this == &source) return *this;
  Effect::operator=(source);
  m_bFound = source.m_bFound;
  m_bNewMetaEffect = source.m_bNewMetaEffect;
  m_NameTemplate = source.m_NameTemplate;
  // The selection and the bindings point into the source's techniques; they are made again by
  // the next technique set-up.
  m_pSelectedTechnique = nullptr;
  m_pDevice = source.m_pDevice;
  m_pDeviceStateCache = source.m_pDeviceStateCache;
  m_pOwner = source.m_pOwner;
  m_MapList = source.m_MapList;
  m_DiffuseMap = source.m_DiffuseMap;
  m_Diffuse2Map = source.m_Diffuse2Map;
  m_Diffuse3Map = source.m_Diffuse3Map;
  m_AlphaMap = source.m_AlphaMap;
  m_LightMap = source.m_LightMap;
  m_EnvironmentMap = source.m_EnvironmentMap;
  m_DiffuseAlphaMap = source.m_DiffuseAlphaMap;
  m_EnvironmentAlphaMap = source.m_EnvironmentAlphaMap;
  m_ProjectionMap = source.m_ProjectionMap;
  m_BumpMap = source.m_BumpMap;
  m_SpecularMap = source.m_SpecularMap;
  m_MapBindings.clear();
  m_EngineBindings.clear();
  m_EngineVariableIds = source.m_EngineVariableIds;
  m_bOmniPass = source.m_bOmniPass;
  m_pAmbientEffect = source.m_pAmbientEffect;
  m_AmbientEffectName = source.m_AmbientEffectName;
  m_AmbientTechnique = source.m_AmbientTechnique;
  for (auto& variable : m_LightVariables) variable.reset();
  m_AmbientDiffuse = m_AmbientLight = m_AmbientEnvironment = m_AmbientBump = m_AmbientEnvironmentAlpha =
      TMapVariableBinding();
  m_pAmbientTextureFactor.reset();
  m_AmbientNameTemplate = source.m_AmbientNameTemplate;
  m_nPassCount = source.m_nPassCount;
  m_bTechniqueValid = false;
  m_bTexCoordChanged = source.m_bTexCoordChanged;
  m_TexCoordTable = source.m_TexCoordTable;
  return *this;
}

// The entries hold addresses of this object's own map members, in TMapId order. Calling it again
// rewrites names and addresses but keeps the m_bInUse flags, since resizing to the same size
// leaves the entries alone.
void MaterialEffect::BuildMapList() {
  Map* const maps[kMapCount] = {&m_DiffuseMap,     &m_Diffuse2Map,         &m_Diffuse3Map,   &m_BumpMap,
                                &m_EnvironmentMap, &m_AlphaMap,            &m_LightMap,      &m_DiffuseAlphaMap,
                                &m_EnvironmentAlphaMap, &m_ProjectionMap, &m_SpecularMap};
  m_MapList.resize(kMapCount);
  for (int id = 0; id < kMapCount; ++id) {
    m_MapList[id].m_Name = kMapNames[id];
    m_MapList[id].m_pMap = maps[id];
  }
}

// The maps are taken in record order, and that order matters for an alpha map: it can merge only
// with a diffuse map loaded before it.
void MaterialEffect::LoadMaps(const ScenePack::Material& record, const TImageMap& images, Scene* pScene) {
  for (const ScenePack::TextureMap& map : record.texturemap()) {
    const int id = GetMapId(map.typename_());
    switch (id) {
      case kMapDiffuse:
      case kMapDiffuse2:
      case kMapDiffuse3:
      case kMapBump:
      case kMapEnvironment:
      case kMapLight:
      case kMapEnvironmentAlpha: {
        Map* pMap = m_MapList[id].m_pMap;
        pMap->LoadTextures(map, images, pScene, "");
        // An environment map may have a texture to give while m_Textures is empty, so it also
        // counts as in use when GetTexture returns one.
        m_MapList[id].m_bInUse = !pMap->m_Textures.empty() || (id == kMapEnvironment && pMap->GetTexture());
        break;
      }
      case kMapAlpha:
        // Merging moves the use from entry 0 to entry 7. Both are named "Diffuse", so leaving both
        // in use would list the name twice in the search. A record with Diffuse (flag bit 2 set)
        // and then Alpha searches for "Diffuse"; with Alpha first it loads m_AlphaMap and searches
        // for "Diffuse" and "Alpha".
        if (m_MapList[kMapDiffuse].m_bInUse && (m_DiffuseMap.m_wFlags & 2)) {
          m_DiffuseAlphaMap.Load(map, images, pScene, &m_DiffuseMap);
          m_MapList[kMapDiffuse].m_bInUse = false;
          m_MapList[kMapDiffuseAlpha].m_bInUse = !m_DiffuseAlphaMap.m_Textures.empty();
        } else {
          m_AlphaMap.LoadTextures(map, images, pScene, "");
          m_MapList[kMapAlpha].m_bInUse = !m_AlphaMap.m_Textures.empty();
        }
        break;
      case kMapDiffuseAlpha:
        m_DiffuseAlphaMap.Load(map, images, pScene, nullptr);
        m_MapList[kMapDiffuseAlpha].m_bInUse = !m_DiffuseAlphaMap.m_Textures.empty();
        break;
      // Projection, Specular and unrecognised names all end here: their entries keep their flags
      // and loading goes on with the next map.
      default:
        g_Log.Printf("ERROR: material %s, unknown map id %s\n", record.name().c_str(), map.typename_().c_str());
        break;
    }
  }
}

std::vector<std::string> MaterialEffect::GetMapNamesInUse() const {
  std::vector<std::string> names;
  for (const TMapEntry& entry : m_MapList) {
    if (entry.m_bInUse) names.push_back(entry.m_Name);
  }
  return names;
}

void MaterialEffect::FindForMaps() {
  // SetupTechnique only raises this flag, so it has to be cleared here or a material that leaves
  // an "OmniPass" effect would keep the per-light pass layout.
  m_bOmniPass = false;
  const std::vector<std::string> names = GetMapNamesInUse();
  Effect* pFound = EffectManager::GetInstance()->Find(names, m_NameTemplate);
  if (pFound) {
    m_bFound = true;
    m_bNewMetaEffect = true;
    // Only the Effect base is replaced; the maps and their in-use flags stay. The old selection
    // pointed into the replaced technique list, so it is dropped straight after. When the search
    // fails, the earlier effect and m_bFound remain, and only the technique is marked invalid.
    Effect::operator=(*pFound);
    m_pSelectedTechnique = nullptr;
    if (m_bHasLua) m_LuaText.Split();
  } else {
    g_Log.Printf("%s: FAILED to find suitable effect \"%s\" with maps:", m_pOwner->m_Name.c_str(),
                 m_NameTemplate.c_str());
    LogMapNames(names);
  }
  m_bTechniqueValid = false;
}

void MaterialEffect::SetupTechnique() {
  if (!m_bFound) return;
  // The passes are applied below only to set the technique up, so the device states are saved here
  // and restored at the end to keep them from leaking into other drawing.
  m_pDeviceStateCache->PushStates();
  if (m_Techniques.empty()) {
    g_Log.Printf("Can't find valid technique in selected effect %s\n%s", m_Name.c_str(), "");
    m_bTechniqueValid = false;
    m_pSelectedTechnique = nullptr;
  } else {
    m_pSelectedTechnique = &m_Techniques.front();
    BindMapVariables();
    // BindEngineVariables appends, so the list is emptied once here. For "OmniPass",
    // FindAmbientEffect later adds the ambient technique's variables to the same list.
    m_EngineBindings.clear();
    BindEngineVariables(*m_pSelectedTechnique, m_EngineBindings);
    if (m_pSelectedTechnique->GetTechniqueName() == "OmniPass") {
      m_bOmniPass = true;
      BindLightVariables();
      FindAmbientEffect();
      LightSystem* pLights = m_pDeviceStateCache->m_pCurrentLightSystem;
      if (pLights && !pLights->m_ActiveLights.empty()) SetLightVariables(0);
    } else {
      m_AmbientTechnique.Clear();
    }
    UpdateEngineVariables(0);
    m_nPassCount = GetPassCount();
    UpdateVariables(0);
    // For "OmniPass" the count covers every light, hence the inner bound. With one ambient pass, a
    // one-pass technique and three lights the count is 4, but only pass 0 exists to apply.
    for (int pass = 0; pass < m_nPassCount; ++pass) {
      if (pass < (int)m_pSelectedTechnique->GetPassCount()) m_pSelectedTechnique->GetPass(pass).Apply();
    }
    m_bTechniqueValid = true;
  }
  m_pDeviceStateCache->PopStates();
}

// An "OmniPass" technique repeats once per enabled light after the ambient passes: 2 passes, 3
// lights and 1 ambient pass give 2 * 3 + 1 = 7. Without a selected technique the answer is 1 and
// m_nPassCount is left as it was.
int MaterialEffect::GetPassCount() {
  if (!m_pSelectedTechnique) return 1;
  int count = (int)m_pSelectedTechnique->GetPassCount();
  if (m_bOmniPass) {
    count = count * (int)m_pDeviceStateCache->m_dwNumEnabledLights + (int)m_AmbientTechnique.GetPassCount();
  }
  m_nPassCount = count;
  return count;
}

// Passes below the ambient count index the ambient technique, later ones wrap within the lighting
// technique. With 1 ambient and 2 lighting passes, pass 4 gives (4 - 1) % 2 = 1.
int MaterialEffect::GetTechniquePass(int pass) const {
  if (!m_bOmniPass || !m_pSelectedTechnique) return pass;
  const int ambient = (int)m_AmbientTechnique.GetPassCount();
  if (pass < ambient) return pass;
  // A lighting technique without passes has no pass to draw (and nothing to divide by).
  const int passes = (int)m_pSelectedTechnique->GetPassCount();
  return passes > 0 ? (pass - ambient) % passes : -1;
}

// Finds the n-th enabled slot, skipping gaps. With 1 ambient pass, 2 lighting passes and slots 0,
// 2 and 5 enabled, pass 4 gives n = (4 - 1) / 2 = 1, the second enabled light, in slot 2. The
// result is -1 for ambient passes and when there are too few lights.
int MaterialEffect::GetLightSlotForPass(int pass) const {
  const int ambient = (int)m_AmbientTechnique.GetPassCount();
  const int passes = m_pSelectedTechnique ? (int)m_pSelectedTechnique->GetPassCount() : 0;
  if (passes <= 0) return -1;
  const int n = (pass - ambient) / passes;
  // The difference is tested as well as n because integer division rounds toward zero: -1 / 2 is
  // 0, which would give an ambient pass the first light.
  if (pass - ambient < 0 || n < 0) return -1;
  int seen = 0;
  for (int slot = 0; slot < 8; ++slot) {
    if (!m_pDeviceStateCache->m_Lights[slot].m_dwEnabled) continue;
    if (seen == n) return slot;
    ++seen;
  }
  return -1;
}

// "BumpTexCoordIndex" matches entry 3 when the bump map is in use. The pointer handed out stays
// valid as other ids are added, because std::map does not move its elements. Entries recorded here
// are the ones ApplyPass watches; pInput is untouched when nothing matches.
bool MaterialEffect::MatchTexCoordInput(const std::string& name, int*& pInput) {
  bool matched = false;
  for (int id = 0; id < (int)m_MapList.size(); ++id) {
    const TMapEntry& entry = m_MapList[id];
    if (!entry.m_bInUse || entry.m_Name + "TexCoordIndex" != name) continue;
    m_TexCoordTable[id] = (int)entry.m_pMap->GetTexCoordIndex();
    pInput = &m_TexCoordTable[id];
    matched = true;
  }
  return matched;
}

void MaterialEffect::FindAmbientEffect() {
  std::vector<std::string> names;
  if (m_MapList[kMapDiffuse].m_bInUse || m_MapList[kMapDiffuseAlpha].m_bInUse) names.push_back("Diffuse");
  if (m_MapList[kMapLight].m_bInUse) names.push_back("Light");
  if (m_MapList[kMapEnvironment].m_bInUse) {
    names.push_back("Environment");
    if (m_MapList[kMapBump].m_bInUse) names.push_back("Bump");
    if (m_MapList[kMapEnvironmentAlpha].m_bInUse) names.push_back("EnvironmentAlpha");
  }
  EffectManager* pManager = EffectManager::GetInstance();
  m_pAmbientEffect = pManager->Find(names, m_AmbientNameTemplate);
  m_AmbientEffectName = m_pAmbientEffect ? m_pAmbientEffect->GetName() : std::string();
  if (!m_pAmbientEffect) {
    g_Log.Printf("%s: FAILED to find suitable ambient effect \"%s\" with maps:", m_pOwner->m_Name.c_str(),
                 m_AmbientNameTemplate.c_str());
    LogMapNames(names);
    return;
  }
  // The ambient text runs on a copy of its own: the manager's meta-effect is shared by every
  // material and must not change under the others.
  Effect ambient = *m_pAmbientEffect;
  if (ambient.m_bHasLua) {
    int bump = (int)m_BumpMap.GetTexCoordIndex();
    int light = (int)m_LightMap.GetTexCoordIndex();
    int environmentAlpha = (int)m_EnvironmentAlphaMap.GetTexCoordIndex();
    std::map<std::string, int*> inputs = {{"BumpTexCoordIndex", &bump},
                                          {"LightTexCoordIndex", &light},
                                          {"EnvironmentAlphaTexCoordIndex", &environmentAlpha}};
    // The inputs hand Lua pointers to the locals, while the key stores their values. Materials
    // with the same file and the same three channels therefore share one compiled variant.
    std::map<std::string, int> key = {{"BumpTexCoordIndex", bump},
                                      {"LightTexCoordIndex", light},
                                      {"EnvironmentAlphaTexCoordIndex", environmentAlpha}};
    const Effect* pCached = pManager->FindCompiledVariant(ambient.m_FileName, key);
    if (pCached) {
      ambient = *pCached;
    } else {
      ambient.m_LuaText.Split();
      LuaMetaText::SetCurrentFileName(ambient.m_FileName);
      ambient.m_LuaText.Update(inputs);
      ambient.Load();
      pManager->AddCompiledVariant(ambient.m_FileName, key, ambient);
    }
  }
  // The map bindings point into the technique about to be replaced.
  m_AmbientDiffuse = m_AmbientLight = m_AmbientEnvironment = m_AmbientBump = m_AmbientEnvironmentAlpha =
      TMapVariableBinding();
  if (ambient.m_Techniques.empty()) {
    m_AmbientTechnique.Clear();
  } else {
    // The technique is copied into the member before anything is bound, since the local effect is
    // destroyed on return and the map bindings keep raw pointers.
    m_AmbientTechnique = ambient.m_Techniques.front();
  }
  BindAmbientVariables();
}

void MaterialEffect::ApplyPass(int pass) {
  for (auto& [id, channel] : m_TexCoordTable) {
    const int current = (int)m_MapList[id].m_pMap->GetTexCoordIndex();
    // The recorded channel may have fed the Lua text, so a different one is flagged. It is then
    // stored, which keeps one change from being reported again on the next pass.
    if (current != channel) m_bTexCoordChanged = true;
    channel = current;
  }
  UpdateVariables(GetLightSlotForPass(pass));
  if (m_bOmniPass) {
    ApplyLightingPass(pass);
    return;
  }
  const int technique = GetTechniquePass(pass);
  if (m_pSelectedTechnique && technique >= 0 && technique < (int)m_pSelectedTechnique->GetPassCount()) {
    m_pSelectedTechnique->GetPass(technique).Apply();
  }
}

void MaterialEffect::ApplyLightingPass(int pass) {
  const int ambient = (int)m_AmbientTechnique.GetPassCount();
  if (pass < ambient) {
    ApplyAmbientPass(pass);
    m_AmbientTechnique.GetPass(pass).Apply();
    // These states are set after the pass is applied so that they override its own: the ambient
    // colour arrives through the texture factor, and fixed-function lighting must not add to it.
    m_pDeviceStateCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    m_pDeviceStateCache->SetRenderState(D3DRS_LIGHTING, FALSE);
  } else {
    const int slot = GetLightSlotForPass(pass);
    if (slot >= 0) {
      SetLightVariables(slot);
    } else {
      g_Log.Printf("FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                   m_pOwner->m_Name.c_str());
    }
    const int technique = GetTechniquePass(pass);
    if (m_pSelectedTechnique && technique >= 0 && technique < (int)m_pSelectedTechnique->GetPassCount()) {
      m_pSelectedTechnique->GetPass(technique).Apply();
    }
  }
  // Pass 0 lays down depth without bias; later passes redraw the same geometry over it, so they
  // write no depth and use the bias. Both lines must follow the pass's Apply, or its states would
  // win. The bias is passed as float bits because render states are DWORDs.
  m_pDeviceStateCache->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
  m_pDeviceStateCache->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(pass == 0 ? 0.0f : g_fMultipassDepthBias));
}
