/*
 * Keeps an index of the program's effect XML files and finds an effect by the maps it requires and
 * a pattern for its name. The index is built on the first search or reload; an entry reads its
 * name and maps at once but makes its Effect only when GetEffect is first called. The entries own
 * those effects, so the raw pointers handed out last only until the file is read again or the
 * manager goes. A reload drops the file's compiled variants, reads it again and passes the new
 * effect to the observers.
 */
#include "Engine/EffectManager.h"

#include <algorithm>
#include <regex>

#include <pugixml.hpp>

#include "Effects/EffectParser.h"
#include "Storage/CResourceStorage.h"
#include "Storage/IStorageFile.h"
#include "Utils/CLogFile.h"

EffectManager* EffectManager::s_pInstance = nullptr;
float g_fMultipassDepthBias = 0.001f;

EffectUpdateObserver::~EffectUpdateObserver() {
  // Only the manager that exists: asking GetInstance here would build a new one during
  // shutdown, after the clean-up deleted the last.
  if (EffectManager* pManager = EffectManager::FindInstance()) pManager->RemoveObserver(this);
}

EffectUpdateManager::~EffectUpdateManager() = default;

void EffectUpdateManager::AddObserver(EffectUpdateObserver* pObserver) { m_Observers.push_back(pObserver); }

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* pObserver) {
  // Erasing during a walk would shift the entries: with A, B, C and A removing itself at index 0,
  // B would move to 0 and the walk would go on to C.
  if (m_nNotifying) {
    // The walk below skips blanked entries and compacts the list when it ends.
    std::replace(m_Observers.begin(), m_Observers.end(), pObserver, static_cast<EffectUpdateObserver*>(nullptr));
    return;
  }
  m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), pObserver), m_Observers.end());
}

void EffectUpdateManager::NotifyObservers(const std::weak_ptr<Effect>& effect) {
  // A count, not a flag, because notifications can nest: only the outermost one compacts the list,
  // so no walk has entries moved under its index.
  ++m_nNotifying;
  // By index: an observer may add others while it is notified.
  for (size_t i = 0; i < m_Observers.size(); ++i)
    if (EffectUpdateObserver* pObserver = m_Observers[i]) pObserver->OnEffectUpdate(effect);
  if (--m_nNotifying == 0)
    m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), nullptr), m_Observers.end());
}

namespace {

// Meta-effect files and Lua modules come from the program's own resources only.
Storage::IStorage* ProgramResources() {
  static Storage::CResourceStorage s_Resources(nullptr);
  return &s_Resources;
}

struct TInstanceAtExit {
  ~TInstanceAtExit() { EffectManager::DeleteInstance(); }
};

// The pattern as a regular expression; one that is none is logged and matches nothing.
bool MakePattern(const std::string& pattern, std::regex& expression) {
  try {
    expression.assign(pattern, std::regex::ECMAScript);
    return true;
  } catch (const std::exception& e) {
    g_Log.Printf("Error: bad effect name template \"%s\": %s\n", pattern.c_str(), e.what());
    return false;
  }
}

bool MatchesWhole(const std::string& name, const std::regex& expression) {
  try {
    return std::regex_match(name, expression);
  } catch (const std::exception&) {
    return false;  // the matcher ran out of room on this name
  }
}

// The same names in any order, each as often.
bool SameMaps(std::vector<std::string> a, std::vector<std::string> b) {
  // Sorted copies are compared, so repeats matter: a, a, b does not equal a, b, b.
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace

EffectManager::TEffectFile::TEffectFile(Storage::IStorage* pStorage, CEffectLuaState* pLuaState,
                                        const std::string& fileName)
    : m_pStorage(pStorage), m_pLuaState(pLuaState), m_FileName(fileName) {}

EffectManager::TEffectFile::~TEffectFile() {
  m_pEffect.reset();
  m_pDocument.reset();
  if (m_pFile) m_pStorage->Close(m_pFile);
}

bool EffectManager::TEffectFile::Read() {
  // Everything derived from the old file is reset before the new one is checked, so a failed read
  // leaves an entry without data, name, maps or effect. The file then stays open after a
  // successful read, because GetEffect parses m_pData later.
  if (m_pFile) m_pStorage->Close(m_pFile);
  m_pFile = m_pStorage->Open(m_FileName);
  m_pData = nullptr;
  m_nSize = 0;
  m_pDocument = std::make_shared<pugi::xml_document>();
  m_Name.clear();
  m_RequiredMaps.clear();
  m_pEffect.reset();
  if (!m_pFile) {
    g_Log.Printf("Error: Failed to open effect file %s\n", m_FileName.c_str());
    return false;
  }
  m_nSize = std::max(m_pFile->GetSize(), 0);
  // An empty file gets a literal empty string, so a null pointer here means that reading failed.
  m_pData = m_nSize ? static_cast<const char*>(m_pFile->GetData(m_nSize)) : "";
  if (!m_pData) {
    g_Log.Printf("Error: Failed to read effect file %s\n", m_FileName.c_str());
    m_nSize = 0;
    return false;
  }
  m_pDocument->load_buffer(m_pData, static_cast<size_t>(m_nSize));
  // pugixml's null nodes accept these calls and give empty strings, so a file without a root, Name
  // or Condition ends up with an empty name or no maps.
  pugi::xml_node root = m_pDocument->first_child();
  m_Name = root.child_value("Name");
  for (pugi::xml_node texture : root.child("Condition").children("Texture")) m_RequiredMaps.push_back(texture.child_value());
  return true;
}

// The entry holds the owning pointer and callers get a weak one. An effect whose parsing threw is
// logged and kept as far as it was filled; it is not tried again until Read drops it.
std::weak_ptr<Effect> EffectManager::TEffectFile::GetEffect() {
  if (m_pEffect) return m_pEffect;
  m_pEffect = std::make_shared<Effect>();
  m_pEffect->m_LuaText.SetLuaState(m_pLuaState);
  m_pEffect->m_FileName = m_FileName;
  try {
    // With Lua blocks only the name and conditions are read here and the techniques wait for
    // Effect::Load; without them the whole text is parsed now.
    if (!m_pEffect->SetText(m_pData, static_cast<size_t>(m_nSize))) {
      EffectParser parser;
      parser.Parse(m_pData, static_cast<size_t>(m_nSize), m_pEffect.get());
      if (!parser.Messages.empty()) {
        g_Log.Printf("Messages on load effect file %s:\n", m_FileName.c_str());
        for (const std::string& message : parser.Messages) g_Log.Printf("%s\n", message.c_str());
      }
    }
  } catch (const std::exception& e) {
    g_Log.Printf("Error: Failed to compile effect file %s: %s\n", m_FileName.c_str(), e.what());
  }
  return m_pEffect;
}

EffectManager::EffectManager(Storage::IStorage* pStorage) : m_pStorage(pStorage) {
  m_LuaState.Rebuild();
  LuaMetaText::SetModuleStorage(pStorage);
  m_LuaState.m_pModuleStorage = pStorage;
  // One pattern list for the process: a new manager starts it again rather than growing it.
  LuaMetaText::ClearModulePatterns();
  // A module "util" is looked up as "util.lua" and then as "util"; the second is tried even when
  // the first was found.
  LuaMetaText::AddModulePattern("?.lua");
  LuaMetaText::AddModulePattern("?");
  // CreateVariableTable does nothing while this name is empty, so it is set first. The state also
  // keeps it for Rebuild, which makes the table again before blocks run.
  m_LuaState.m_VariablesTableName = "Variable";
  m_LuaState.CreateVariableTable();
  // RegisterFunction also records each function, so Rebuild can put it into a new state. This
  // "print" replaces the one from Lua's base library.
  m_LuaState.RegisterFunction(LuaMetaText::PrintToLog, "PrintToLog");
  m_LuaState.RegisterFunction(LuaMetaText::LoadLuaLibraries, "require");
  m_LuaState.RegisterFunction(LuaMetaText::Print, "print");
}

EffectManager::~EffectManager() {
  m_CompiledVariants.clear();
  m_MaterialSetName.clear();
  m_LuaState.Close();
  m_Index.clear();
  m_Observers.clear();
  if (s_pInstance == this) s_pInstance = nullptr;
}

EffectManager* EffectManager::GetInstance() {
  if (!s_pInstance) {
    Storage::IStorage* pStorage = ProgramResources();
    static TInstanceAtExit s_AtExit;  // made after the storage, so it runs before its end
    s_pInstance = new EffectManager(pStorage);
  }
  return s_pInstance;
}

void EffectManager::DeleteInstance() {
  EffectManager* p = s_pInstance;
  // Cleared before the delete, so an observer destroyed along with the manager finds no instance
  // and does not call back into it.
  s_pInstance = nullptr;
  delete p;
}

bool EffectManager::HasInstance() { return s_pInstance != nullptr; }

EffectManager* EffectManager::FindInstance() { return s_pInstance; }

void EffectManager::BuildIndex() {
  // Set before the search, so a storage that finds nothing is not searched again on every call.
  m_bIndexed = true;
  std::vector<std::string> names;
  if (!m_pStorage || !m_pStorage->Find(".*\\.xml", &names)) return;
  for (const std::string& name : names) {
    std::unique_ptr<TEffectFile> pEntry(new TEffectFile(m_pStorage, &m_LuaState, name));
    // The result is not needed: an entry that could not be read stays in the index, where
    // ReloadEffectFile can try it again by file name.
    pEntry->Read();
    m_Index.push_back(std::move(pEntry));
  }
}

Effect* EffectManager::Find(const std::vector<std::string>& maps, const std::string& family) {
  if (!m_bIndexed) BuildIndex();
  std::vector<std::string> patterns;
  // With the set "Ice" and the family "Water.*", "Ice\.Water.*" is tried on the whole index before
  // plain "Water.*", so an effect of the set wins wherever it stands. Within one pattern the first
  // entry in index order wins.
  if (!m_MaterialSetName.empty()) patterns.push_back(m_MaterialSetName + "\\." + family);
  patterns.push_back(family);
  for (const std::string& pattern : patterns) {
    std::regex expression;
    if (!MakePattern(pattern, expression)) continue;
    for (const auto& pEntry : m_Index)
      if (SameMaps(maps, pEntry->m_RequiredMaps) && MatchesWhole(pEntry->m_Name, expression))
        return pEntry->GetEffect().lock().get();
  }
  return nullptr;
}

Effect* EffectManager::FindWaterDepthEffect() {
  if (!m_bIndexed) BuildIndex();
  // Names are compared exactly here and the required maps are not looked at.
  for (const std::string& name : {m_MaterialSetName + ".WaterDepth", std::string("WaterDepth")})
    for (const auto& pEntry : m_Index)
      if (pEntry->m_Name == name) return pEntry->GetEffect().lock().get();
  return nullptr;
}

void EffectManager::AddCompiledVariant(const std::string& fileName, const TVariableValues& values,
                                       const Effect& effect) {
  // Stores a copy of the effect. A variant already kept under the same file and values is
  // destroyed, and pointers FindCompiledVariant gave for it end with it.
  m_CompiledVariants[TVariantKey(fileName, values)].reset(new Effect(effect));
}

const Effect* EffectManager::FindCompiledVariant(const std::string& fileName, const TVariableValues& values) const {
  auto it = m_CompiledVariants.find(TVariantKey(fileName, values));
  return it == m_CompiledVariants.end() ? nullptr : it->second.get();
}

bool EffectManager::ReloadEffectFile(const std::string& fileName) {
  if (!m_bIndexed) BuildIndex();
  auto it = std::find_if(m_Index.begin(), m_Index.end(),
                         [&fileName](const std::unique_ptr<TEffectFile>& p) { return p->m_FileName == fileName; });
  if (it == m_Index.end()) return false;
  TEffectFile& entry = **it;
  // The old meta-effect lives until the observers have let go of it.
  std::shared_ptr<Effect> pOld = entry.m_pEffect;
  // The first part of the key is the file name: every variant of this file goes, whatever its
  // values, and before the read, so none outlives a failed one.
  for (auto variant = m_CompiledVariants.begin(); variant != m_CompiledVariants.end();)
    variant = variant->first.first == fileName ? m_CompiledVariants.erase(variant) : std::next(variant);
  if (!entry.Read()) return false;
  NotifyObservers(entry.GetEffect());
  return true;
}

void EffectManager::ReloadEffectFiles() {
  if (!m_bIndexed) BuildIndex();
  std::vector<std::string> names;
  // The names are copied first, so the loop below does not walk m_Index while observers run.
  for (const auto& pEntry : m_Index) names.push_back(pEntry->m_FileName);
  for (const std::string& name : names) ReloadEffectFile(name);
}
