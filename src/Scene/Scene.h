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

// Registers with the effect manager for its update notification (OnEffectUpdate).
class Scene {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() = default;
    virtual void OnLoadingProgress(int index, int total) = 0;
  };

  // Texture cache key: texture name and map type code, compared by text, then by code.
  typedef std::pair<std::string, int> TTextureKey;

  explicit Scene(IDirect3DDevice9* pDevice);
  virtual ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Record count of the pack (images + materials + geometry objects + lights + cameras), 0 when
  // it cannot be opened or does not parse; the message waits in the cache for Load.
  int ParsePack(const std::string& name);
  // Builds the pack into the scene (adding to what it holds). Never throws.
  void Load(const std::string& name, CLoadingProgressHandler* pHandler);

  void AddObject(Object* pObject);
  void RemoveObject(Object* pObject);
  void Render();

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
  virtual void OnEffectUpdate();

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
  // Materials made for meshes whose material name the scene does not know; owned.
  std::vector<Material*> m_DefaultMaterials;
  // Objects refused by AddObject (a second object of a name); owned, linked out of the tree.
  std::vector<Object*> m_RefusedObjects;

 private:
  void BuildPack(const std::string& name, ScenePack::Scene& pack, CLoadingProgressHandler* pHandler);
};

// Feeds a storage file to the protobuf reader through one 10 MiB buffer.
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
  unsigned m_uDelivered = 0;
  unsigned m_uRemaining;
};

extern float g_fDebugVectorsLength;
