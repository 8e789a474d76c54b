// A loaded scene: objects by unique name under "SceneRoot", materials, lights and cameras, the
// render queue of its drawable parts, occluders, octree, light system and the shared textures.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/io/zero_copy_stream.h>

#include "D3D9/D3D9.h"
#include "Engine/EffectManager.h"
#include "Graphics/RenderQueue.h"
#include "Graphics/TexMap.h"
#include "Scene/CControlledCamera.h"
#include "Scene/Camera.h"
#include "Windows/Windows.h"

namespace ScenePack {
class Scene;
class TextureImage;
}
namespace Storage {
class IStorageFile;
}

class Camera;
class Object;
class GeomObject;
class Light;
class LightSystem;
class Material;
class OccluderSet;
class Octree;
class TuningControl;

class Scene : public EffectUpdateObserver {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() = default;
    virtual void OnLoadingProgress(int index, int total) = 0;
  };

  // Texture cache key: texture name and map type code, compared by text, then by code.
  typedef std::pair<std::string, int> TTextureKey;

  explicit Scene(IDirect3DDevice9* pDevice);
  ~Scene() override;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Record count of the pack (images + materials + geometry objects + lights + cameras), 0 when
  // it cannot be opened or does not parse; the message waits in the cache for Load.
  int ParsePack(const std::string& name);
  // Builds the pack into the scene (adding to what it holds). Never throws.
  void Load(const std::string& name, CLoadingProgressHandler* pHandler);

  // False when the name is taken: the object is then taken out of its parent's children (the
  // caller keeps it).
  bool AddObject(Object* pObject);
  void RemoveObject(Object* pObject);
  void Render();
  // The same, with `beforeTransparent` run between the opaque parts and the transparent ones.
  void Render(const std::function<void()>& beforeTransparent);

  GeomObject* GetGeomObject(const std::string& name);
  Camera* FindCamera(const std::string& name);
  Material* FindMaterial(const std::string& name);
  // The first object registered under the name, of any kind.
  Object* FindObject(const std::string& name);
  // Objects whose whole name matches the expression (ECMAScript), in name order; a bad
  // expression is logged and matches nothing.
  std::vector<Object*> FindObjects(const std::string& expression);

  void BindTuning(TuningControl* pTuning, const std::string& prefix);
  void BindMaterialTuning(const std::string& prefix);
  void OnEffectUpdate(const std::weak_ptr<Effect>& effect) override;

  // The name of the active camera, empty without one.
  std::string GetActiveCameraName() const;
  // Tuning keys of lights and materials: blanks and full stops become underscores.
  static std::string TuningName(const std::string& name);

  std::string m_Name;
  std::multimap<std::string, Object*> m_Objects;
  std::map<std::string, Material*> m_Materials;
  std::vector<Light*> m_Lights;
  Camera* m_pActiveCamera = nullptr;
  std::map<TTextureKey, IDirect3DBaseTexture9*> m_TextureCache;
  IDirect3DDevice9* m_pDevice;
  bool m_bOwnsLightSystem = true;
  LightSystem* m_pLightSystem;
  D3DCOLOR m_AmbientColor = 0;
  OccluderSet* m_pOccluders = nullptr;
  Octree* m_pOctree = nullptr;
  RenderQueue m_RenderQueue;
  std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>> m_ParsedPacks;
  int m_nProgressTotal = 0;
  TuningControl* m_pTuning = nullptr;
  std::string m_FirstPackName;
  GeomObject* m_pRoot;
  // The pack being built: image name to its record.
  std::map<std::string, const ScenePack::TextureImage*> m_Images;
  // Materials no longer in the map (replaced by a later one of the name) and the default
  // materials of meshes whose material the scene does not know: owned, meshes may use them.
  std::vector<Material*> m_OrphanMaterials;
  // Objects of packs that AddObject refused; owned, out of the tree.
  std::vector<Object*> m_RefusedObjects;
  // Expires with the scene: tuning links outlive it and must not reach its lights.
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);

 private:
  void BuildPack(const std::string& name, ScenePack::Scene& pack, CLoadingProgressHandler* pHandler);
  bool ParseRecords(Storage::IStorageFile* pFile, const std::string& name, ScenePack::Scene* pPack);
};

// Feeds a storage file to the protobuf reader through one buffer of at most 10 MiB.
class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  static const int kBufferSize = 10485760;

  explicit StorageFileInputStream(Storage::IStorageFile* pFile);
  ~StorageFileInputStream() override;
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override;

 private:
  Storage::IStorageFile* m_pFile;
  BYTE* m_pBuffer;
  unsigned m_uBufferSize;
  unsigned m_uDelivered = 0;
  unsigned m_uRemaining;
};

extern float g_fDebugVectorsLength;
