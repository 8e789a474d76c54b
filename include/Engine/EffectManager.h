// The process-wide owner of the meta-effect files: an index by name and required maps, each
// file compiled on first choice, the effect Lua state and a cache of compiled Lua variants;
// and the list of observers that re-bind when an effect is reloaded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/CLuaMetaText.h"
#include "Engine/Effect.h"

namespace Storage {
class IStorage;
class IStorageFile;
}  // namespace Storage
namespace pugi {
class xml_document;
}

// Something that re-binds its variables when a meta-effect is compiled again. Derived classes
// register themselves; the destructor unregisters from the manager when one exists.
class EffectUpdateObserver {
 public:
  virtual ~EffectUpdateObserver();
  virtual void OnEffectUpdate(const std::weak_ptr<Effect>& effect) = 0;
};

class EffectUpdateManager {
 public:
  virtual ~EffectUpdateManager();
  // The same observer may be added twice; it is then notified twice.
  virtual void AddObserver(EffectUpdateObserver* pObserver);
  // Removes every occurrence.
  virtual void RemoveObserver(EffectUpdateObserver* pObserver);
  virtual void NotifyObservers(const std::weak_ptr<Effect>& effect);

  size_t GetObserverCount() const { return m_Observers.size(); }

 protected:
  std::vector<EffectUpdateObserver*> m_Observers;

 private:
  // Whether NotifyObservers is walking the list (removals then only blank entries).
  int m_nNotifying = 0;
};

class EffectManager : public EffectUpdateManager {
 public:
  // One meta-effect file of the index.
  struct TEffectFile {
    TEffectFile(Storage::IStorage* pStorage, CEffectLuaState* pLuaState, const std::string& fileName);
    ~TEffectFile();
    TEffectFile(const TEffectFile&) = delete;
    TEffectFile& operator=(const TEffectFile&) = delete;

    // (Re)opens the file, reads its "Name" and "Condition" and drops the compiled meta-effect;
    // false when the file cannot be opened or read.
    bool Read();
    // The compiled meta-effect, compiled on first use.
    std::weak_ptr<Effect> GetEffect();

    Storage::IStorage* m_pStorage;
    Storage::IStorageFile* m_pFile = nullptr;
    CEffectLuaState* m_pLuaState;
    std::string m_FileName;
    std::string m_Name;
    std::vector<std::string> m_RequiredMaps;
    std::shared_ptr<Effect> m_pEffect;
    std::shared_ptr<pugi::xml_document> m_pDocument;
    const char* m_pData = nullptr;
    int m_nSize = 0;
  };

  typedef std::map<std::string, int> TVariableValues;
  typedef std::pair<std::string, TVariableValues> TVariantKey;
  typedef std::map<TVariantKey, std::unique_ptr<Effect>> TVariantCache;

  explicit EffectManager(Storage::IStorage* pStorage);
  ~EffectManager() override;
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // Created on first use over the main storage.
  static EffectManager* GetInstance();
  // Deletes the instance and clears the pointer; a later GetInstance makes a new one.
  static void DeleteInstance();
  static bool HasInstance();
  // The instance when it exists, without creating one.
  static EffectManager* FindInstance();

  // The meta-effect whose name matches the family (a regular expression over the whole name)
  // and whose required maps are exactly the given ones; null when none matches.
  Effect* Find(const std::vector<std::string>& maps, const std::string& family);
  Effect* FindWaterDepthEffect();
  void AddCompiledVariant(const std::string& fileName, const TVariableValues& values, const Effect& effect);
  // The cached variant for these inputs, or null.
  const Effect* FindCompiledVariant(const std::string& fileName, const TVariableValues& values) const;
  void BuildIndex();

  // Re-reads one indexed file, compiles it again and notifies the observers with the new
  // meta-effect; false when the file is not in the index or cannot be read.
  bool ReloadEffectFile(const std::string& fileName);
  // ReloadEffectFile for every file of the index.
  void ReloadEffectFiles();

  const std::vector<std::unique_ptr<TEffectFile>>& GetIndex() const { return m_Index; }
  bool IsIndexed() const { return m_bIndexed; }
  const TVariantCache& GetCompiledVariants() const { return m_CompiledVariants; }
  CEffectLuaState* GetLuaState() { return &m_LuaState; }
  const std::string& GetMaterialSetName() const { return m_MaterialSetName; }

 private:
  std::vector<std::unique_ptr<TEffectFile>> m_Index;
  bool m_bIndexed = false;
  Storage::IStorage* m_pStorage;
  CEffectLuaState m_LuaState;
  TVariantCache m_CompiledVariants;
  std::string m_MaterialSetName;

  static EffectManager* s_pInstance;
};

// Depth bias of the additional passes of per-light techniques; 0.001 until set.
extern float g_fMultipassDepthBias;
