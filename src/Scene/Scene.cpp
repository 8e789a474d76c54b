/*
 * Builds a scene from protobuf packs and draws it. Loading parses a pack, turns its records into
 * materials, lights, geometry and cameras, links them into one tree and registers each object
 * under its unique name with the render queue, occluders or light system. Rendering depends on a
 * fixed order, since culling and occlusion use the frustum of the camera applied just before them.
 * Tuning parameters write straight into lights and materials through links. The scene owns what it
 * loaded, including objects and materials that lost a name clash.
 */
#include "Scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "Graphics/CDeviceStateCache.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Material.h"
#include "Scene/Occluders.h"
#include "Scene/Octree.h"
#include "Scene/Scene.pb.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Utils/CLogFile.h"
#include "Utils/NamePattern.h"
#include "Utils/TuningControl.h"
#include "Windows/WinFiles.h"

float g_fDebugVectorsLength = 0.01f;

namespace {

using google::protobuf::internal::WireFormatLite;

// The main pack is about 203 MiB; protobuf's default limit of 64 MiB is too small.
const int kTotalBytesLimit = 671088640;

// Rounds to the nearest step, so 0.5 gives 127.5 + 0.5 = 128. The range is checked first because
// converting a float that does not fit a BYTE is undefined.
BYTE ColorByte(float c) {
  if (!(c > 0)) return 0;  // NaN too
  if (c >= 1) return 255;
  return BYTE(c * 255 + 0.5f);
}

D3DCOLOR OpaqueColor(const ScenePack::Color& c) {
  return D3DCOLOR_ARGB(255, ColorByte(c.r()), ColorByte(c.g()), ColorByte(c.b()));
}

void LogRefused(const std::string& pack, const char* kind, int index, const std::string& name,
                const std::string& why) {
  g_Log.Printf("ERROR: scene file %s: %s %d \"%s\" refused: %s\n", pack.c_str(), kind, index, name.c_str(),
               why.c_str());
}

// The walk starts at pObject itself, so an object counts as its own ancestor. BuildPack relies on
// this to catch an object that names itself as its parent.
bool IsAncestor(const Object* pCandidate, const Object* pObject) {
  for (const Object* p = pObject; p; p = p->m_pParent) {
    if (p == pCandidate) return true;
  }
  return false;
}

// A projection must be a whole, finite 4x4 matrix.
bool CheckProjection(const ScenePack::Matrix& m, std::string* pWhy) {
  if (m.values_size() != 16) {
    *pWhy = "projection has " + std::to_string(m.values_size()) + " values";
    return false;
  }
  for (float v : m.values()) {
    if (!std::isfinite(v)) {
      *pWhy = "projection is not finite";
      return false;
    }
  }
  return true;
}

}  // namespace

Scene::Scene(IDirect3DDevice9* pDevice)
    : m_pDevice(pDevice),
      m_pLightSystem(new LightSystem(GetDeviceStateCache())),
      m_pOccluders(new OccluderSet),
      m_pOctree(new Octree),
      m_pRoot(new GeomObject("SceneRoot")) {
  EffectManager::GetInstance()->AddObserver(this);
}

Scene::~Scene() {
  for (auto& entry : m_Objects) delete entry.second;
  for (Object* pObject : m_RefusedObjects) delete pObject;
  for (auto& entry : m_Materials) delete entry.second;
  for (Material* pMaterial : m_OrphanMaterials) delete pMaterial;
  for (auto& entry : m_TextureCache) {
    if (entry.second) entry.second->Release();
  }
  // The state cache is shared and may still point at this light system, so the pointer is cleared
  // before the system is deleted.
  if (GetDeviceStateCache()->m_pCurrentLightSystem == m_pLightSystem)
    GetDeviceStateCache()->m_pCurrentLightSystem = nullptr;
  if (m_bOwnsLightSystem) delete m_pLightSystem;
  delete m_pRoot;
  delete m_pOccluders;
  delete m_pOctree;
  // The manager may be gone already (device objects are deleted before the scene).
  if (EffectManager* pManager = EffectManager::FindInstance()) pManager->RemoveObserver(this);
}

// Dots separate the levels of a tuning key, so a name must not bring its own: "Lamp 1.left"
// becomes "Lamp_1_left".
std::string Scene::TuningName(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), ' ', '_');
  std::replace(s.begin(), s.end(), '.', '_');
  return s;
}

std::string Scene::GetActiveCameraName() const {
  return m_pActiveCamera ? m_pActiveCamera->Object::GetName() : std::string();
}

// On success the scene owns the object and deletes it in its destructor. On false the caller keeps
// it; BuildPack then stores it in m_RefusedObjects.
bool Scene::AddObject(Object* pObject) {
  if (!pObject) return false;
  const std::string& name = pObject->Object::GetName();
  if (m_Objects.count(name)) {
    g_Log.Printf("ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
    // Out of the tree, so that nothing draws or updates an object the scene does not know.
    if (pObject->m_pParent) {
      pObject->m_pParent->RemoveChild(pObject);
      pObject->m_pParent = nullptr;
    }
    return false;
  }
  m_Objects.emplace(name, pObject);
  // Both prefixes make a billboard, but only "bb2_" clears the upright flag. A name shorter than
  // the prefix simply compares unequal.
  if (name.compare(0, 3, "bb_") == 0) {
    pObject->m_bBillboard = true;
  } else if (name.compare(0, 4, "bb2_") == 0) {
    pObject->m_bBillboard = true;
    pObject->m_bUprightBillboard = false;
  }
  if (!pObject->m_pParent) m_pRoot->AddChild(pObject);
  // The casts in this file fix the type numbers: 0 is geometry, 1 a light and 2 a camera.
  if (pObject->GetType() == 0) {
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    if (pGeom->GetNumMeshes() != 0) {
      m_RenderQueue.AddObject(pGeom);
      for (Mesh* pMesh : pGeom->m_Meshes) pMesh->m_pOccluders = m_pOccluders;
      // The word may stand anywhere in the name, in exactly this case. Such an object serves only
      // as an occluder and is not drawn itself.
      if (name.size() >= 8 && name.find("Occluder") != std::string::npos) {
        m_pOccluders->AddOccluder(pGeom);
        pGeom->m_bVisible = false;
        pGeom->m_bOcclusionTest = false;
      }
    }
  } else if (pObject->GetType() == 1) {
    Light* pLight = static_cast<Light*>(pObject);
    pLight->m_pDevice = m_pDevice;
    pLight->m_bEnabled = true;
    m_pLightSystem->AddLight(pLight);
    m_Lights.push_back(pLight);
  }
  return true;
}

// The search goes by pointer, not by name, so passing an object that was refused over a name clash
// does not remove the one holding the name. The object is neither deleted nor taken from its
// parent here; from now on its owner is the caller.
void Scene::RemoveObject(Object* pObject) {
  for (auto it = m_Objects.begin(); it != m_Objects.end(); ++it) {
    if (it->second != pObject) continue;
    m_Objects.erase(it);
    if (pObject->GetType() == 0) {
      GeomObject* pGeom = static_cast<GeomObject*>(pObject);
      m_RenderQueue.RemoveObject(pGeom);
      if (pGeom->m_pOctreeNode) m_pOctree->RemoveObject(pGeom);
      m_pOccluders->RemoveOccluder(pGeom);
    } else if (pObject->GetType() == 1) {
      Light* pLight = static_cast<Light*>(pObject);
      m_pLightSystem->RemoveLight(pLight);
      m_Lights.erase(std::remove(m_Lights.begin(), m_Lights.end(), pLight), m_Lights.end());
    }
    // Render and GetActiveCameraName follow this pointer, so it must not outlive the camera's
    // place in the scene.
    if (m_pActiveCamera == pObject) m_pActiveCamera = nullptr;
    return;
  }
}

// The null pointer becomes an empty std::function, so the queue gets no callback.
void Scene::Render() { Render(nullptr); }

void Scene::Render(const std::function<void()>& beforeTransparent) {
  if (m_pActiveCamera) {
    // Set before the hierarchy update, so that code which reads these globals during the update
    // gets this scene's camera.
    g_pSceneCamera = m_pActiveCamera;
    g_pSceneView = &m_pActiveCamera->m_View;
  }
  // The camera may hang under another object, so transforms are brought up to date before it is
  // applied. Reversing the two would cull with the previous frame's position.
  m_pRoot->UpdateHierarchy();
  if (m_pActiveCamera) m_pActiveCamera->Apply();
  if (m_pOctree->m_bEnabled && !m_pOctree->GetObjects().empty()) {
    for (GeomObject* pGeom : m_pOctree->GetObjects()) pGeom->m_bOctreeCulled = false;
    m_pOctree->Cull();
  }
  // Needs the frustum planes of the camera applied above. Without an active camera the occluders
  // of the last update stay in place.
  if (m_pActiveCamera) m_pOccluders->Update(m_pActiveCamera);
  m_pLightSystem->Update();
  m_RenderQueue.Render(GeomObjectPart::kTransparentPriority, beforeTransparent);
}

Object* Scene::FindObject(const std::string& name) {
  // lower_bound gives the first key not less than the name, so it may land on a different, later
  // name; hence the comparison.
  auto it = m_Objects.lower_bound(name);
  return it != m_Objects.end() && it->first == name ? it->second : nullptr;
}

// Null means either that no object has the name or that the one that has it is of another type.
// FindCamera works the same way.
GeomObject* Scene::GetGeomObject(const std::string& name) {
  Object* pObject = FindObject(name);
  return pObject && pObject->GetType() == 0 ? static_cast<GeomObject*>(pObject) : nullptr;
}

Camera* Scene::FindCamera(const std::string& name) {
  Object* pObject = FindObject(name);
  return pObject && pObject->GetType() == 2 ? static_cast<Camera*>(pObject) : nullptr;
}

Material* Scene::FindMaterial(const std::string& name) {
  // Uses find because operator[] would add an empty entry for an unknown name.
  auto it = m_Materials.find(name);
  return it == m_Materials.end() ? nullptr : it->second;
}

// Results come in name order. A bad expression is logged and gives an empty list, just as an
// expression without matches does.
std::vector<Object*> Scene::FindObjects(const std::string& expression) {
  std::vector<Object*> found;
  NamePattern::Pattern re;
  std::string why;
  if (!NamePattern::Compile(expression, false, &re, &why)) {
    g_Log.Printf("ERROR: bad object name expression %s\n", NamePattern::Refusal(expression, why).c_str());
    return found;
  }
  for (auto& entry : m_Objects)
    if (NamePattern::Matches(entry.first, re)) found.push_back(entry.second);
  return found;
}

void Scene::BindTuning(TuningControl* pTuning, const std::string& prefix) {
  EffectManager* pManager = EffectManager::GetInstance();
  // The constructor has already registered the scene; removing it first avoids a second
  // registration and a double rebind on each effect update.
  pManager->RemoveObserver(this);
  pManager->AddObserver(this);
  m_pTuning = pTuning;
  // The links are kept by pTuning and may run after the scene and its lights are gone. Each
  // callback therefore checks that alive has not expired before it touches the raw light pointer.
  const std::weak_ptr<bool> alive = m_pAlive;
  for (Light* pLight : m_Lights) {
    // With the prefix "Scene." a light named "Lamp 1" gets keys such as "Scene.Lamp_1.Range".
    const std::string key = prefix + TuningName(pLight->Object::GetName()) + ".";
    const struct {
      const char* name;
      float value;
    } defaults[] = {{"AttenuationConst", pLight->m_Light.Attenuation0},
                    {"AttenuationLinear", pLight->m_Light.Attenuation1},
                    {"AttenuationQuadratic", pLight->m_Light.Attenuation2},
                    {"Range", pLight->m_fRange},
                    {"Enable", 1.0f},
                    {"Color.r", pLight->m_Light.Diffuse.r},
                    {"Color.g", pLight->m_Light.Diffuse.g},
                    {"Color.b", pLight->m_Light.Diffuse.b}};
    // The light's present values serve as defaults, so binding alone does not change its look;
    // Enable is 1 to match what AddObject sets. Get comes first because the leaf is dereferenced
    // right after it.
    for (const auto& d : defaults) {
      const std::string name = key + d.name;
      pTuning->Get(name, d.value);
      if (TuningControl::CValue* pValue = pTuning->GetLeaf(name)->GetValue(0)) pValue->m_bBound = true;
    }
    pTuning->AddParameterLink(key + "AttenuationConst", key + "AttenuationLinear", key + "AttenuationQuadratic",
                              [alive, pLight](float c, float l, float q) {
                                if (alive.expired()) return;
                                pLight->m_Light.Attenuation0 = c;
                                pLight->m_Light.Attenuation1 = l;
                                pLight->m_Light.Attenuation2 = q;
                              });
    pTuning->AddParameterLink(key + "Range", [alive, pLight](float v) {
      if (!alive.expired()) pLight->m_fRange = v;
    });
    pTuning->AddParameterLink(key + "ShaderAttenuationSmooth", [alive, pLight](float v) {
      if (!alive.expired()) pLight->m_fShaderAttenuationSmooth = v;
    });
    // Parameters are floats, so the switch is read with a threshold halfway between 0 and 1.
    pTuning->AddParameterLink(key + "Enable", [alive, pLight](float v) {
      if (!alive.expired()) pLight->m_bEnabled = v > 0.5f;
    });
    // One colour drives both diffuse and specular, with alpha fixed at 1, so a separate specular
    // colour from the pack is lost once this link runs.
    pTuning->AddParameterLink(key + "Color.r", key + "Color.g", key + "Color.b",
                              [alive, pLight](float r, float g, float b) {
                                if (alive.expired()) return;
                                pLight->m_Light.Diffuse = D3DCOLORVALUE{r, g, b, 1};
                                pLight->m_Light.Specular = D3DCOLORVALUE{r, g, b, 1};
                              });
  }
  BindMaterialTuning(prefix);
}

// Runs from BindTuning and again after each effect update, when a material's selected technique
// may have changed. Without a tuning control it does nothing.
void Scene::BindMaterialTuning(const std::string& prefix) {
  if (!m_pTuning) return;
  for (auto& entry : m_Materials) {
    Material* pMaterial = entry.second;
    if (!pMaterial) continue;
    const std::string key = prefix + "Materials." + TuningName(entry.first) + ".";
    // A dirty material updates its effect before the technique is read; otherwise the binding
    // could go to a technique that is about to be replaced.
    if (pMaterial->m_bDirty) pMaterial->UpdateEffect();
    if (Technique* pTechnique = pMaterial->m_Effect.GetSelectedTechnique())
      pTechnique->BindTuning(pMaterial, m_pTuning, key);
  }
  // Lets bump materials of one family share a key: "Scene.Materials.Bump_Stone_01.Gloss" maps to
  // "BumpMaterials.Stone.Gloss". The first group is lazy, so it ends at the first underscore after
  // at least one character.
  m_pTuning->AddAlias(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
}

// Whichever effect changed, all links are run again and all materials rebound, under keys that
// start with "Scene.".
void Scene::OnEffectUpdate(const std::weak_ptr<Effect>& /*effect*/) {
  if (!m_pTuning) return;
  m_pTuning->UpdateAllParameterLinks();
  BindMaterialTuning("Scene.");
}

// ---------------------------------------------------------------------------------------------
// Reading packs

// The buffer is never larger than the file: a small pack does not pay for 10 MiB of zeroes.
StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* pFile)
    : m_pFile(pFile), m_uRemaining(unsigned(std::max(pFile->GetSize(), 0))) {
  // An empty file still gets a buffer of one byte, so the allocation is never of size zero.
  m_uBufferSize = std::min<unsigned>(kBufferSize, std::max(m_uRemaining, 1u));
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become (100 + 31) /
  // 32 * 32 = 128.
  const size_t allocated = (size_t(m_uBufferSize) + 31) / 32 * 32;
  m_pBuffer = static_cast<BYTE*>(std::aligned_alloc(32, allocated));
  std::memset(m_pBuffer, 0, allocated);
}

StorageFileInputStream::~StorageFileInputStream() { std::free(m_pBuffer); }

// Each call refills the same buffer, so a block is valid only until the next call. Bytes move from
// m_uRemaining to m_uDelivered, and the sum of the two stays the same while reads succeed.
bool StorageFileInputStream::Next(const void** data, int* size) {
  if (m_uRemaining == 0) return false;
  const unsigned n = std::min<unsigned>(m_uBufferSize, m_uRemaining);
  // A short read ends the stream: the bytes after it were never delivered.
  if (!m_pFile->Read(m_pBuffer, int(n))) {
    m_uRemaining = 0;
    return false;
  }
  *data = m_pBuffer;
  *size = int(n);
  m_uDelivered += n;
  m_uRemaining -= n;
  return true;
}

// Returned bytes are not kept: the file itself is moved back and the following Next reads them
// again. The count is capped at what was delivered, so the position cannot go before the start of
// the stream.
void StorageFileInputStream::BackUp(int count) {
  if (count <= 0) return;
  const unsigned c = std::min<unsigned>(unsigned(count), m_uDelivered);
  m_pFile->Seek(m_pFile->Tell() - int(c));
  m_uDelivered -= c;
  m_uRemaining += c;
}

bool StorageFileInputStream::Skip(int count) {
  if (count < 0 || unsigned(count) > m_uRemaining) return false;
  m_pFile->Seek(m_pFile->Tell() + count);
  m_uDelivered += unsigned(count);
  m_uRemaining -= unsigned(count);
  return true;
}

int64_t StorageFileInputStream::ByteCount() const { return m_uDelivered; }

// After a failed parse of the whole pack: each top-level record parsed on its own, so that a
// record that is incomplete or malformed is refused and the ones around it are kept. Reading
// stops where the stream itself breaks (a truncated record, a bad tag).
bool Scene::ParseRecords(Storage::IStorageFile* pFile, const std::string& name, ScenePack::Scene* pPack) {
  // The failed parse left the file somewhere inside, while a new stream counts its remaining bytes
  // from the full file size. Both must start at 0 to agree.
  pFile->Seek(0);
  StorageFileInputStream stream(pFile);
  google::protobuf::io::CodedInputStream coded(&stream);
  coded.SetTotalBytesLimit(kTotalBytesLimit);
  // Indexed by field number. Field 7, the metadata, needs no name because it leaves the loop body
  // before any refusal.
  const char* kinds[] = {"", "textureImage", "material", "geomObject", "light", "camera", "environment"};
  int counts[8] = {};
  std::string bytes;
  for (;;) {
    // Zero means the end of the data or a tag that cannot be read; in both cases the records
    // gathered so far are kept.
    const uint32_t tag = coded.ReadTag();
    if (tag == 0) return true;
    const int field = WireFormatLite::GetTagFieldNumber(tag);
    const bool delimited = WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    if (field < 1 || field > 7 || !delimited) {
      // Unknown fields, and known ones with an unexpected wire type, are stepped over rather than
      // treated as errors.
      if (!WireFormatLite::SkipField(&coded, tag)) return false;
      continue;
    }
    uint32_t length = 0;
    // The length is compared as a 64-bit number before it is cast to int, so a huge value cannot
    // turn negative. The limit also stops a corrupt length from asking for more than the stream
    // may hold.
    if (!coded.ReadVarint32(&length) || int64_t(length) > coded.BytesUntilTotalBytesLimit() ||
        !coded.ReadString(&bytes, int(length))) {
      g_Log.Printf("ERROR: scene file %s: truncated after %d bytes\n", name.c_str(), coded.CurrentPosition());
      return false;
    }
    google::protobuf::Message* pRecord = nullptr;
    // The record is created inside the pack and parsed in place, which is why a refusal below has
    // to take the last one out again.
    switch (field) {
      case 1: pRecord = pPack->add_textureimage(); break;
      case 2: pRecord = pPack->add_material(); break;
      case 3: pRecord = pPack->add_geomobject(); break;
      case 4: pRecord = pPack->add_light(); break;
      case 5: pRecord = pPack->add_camera(); break;
      case 6: pRecord = pPack->mutable_environment(); break;
      case 7: pPack->set_metadata(bytes); continue;
    }
    // Refused records are counted too, so the logged index is the position in the file. If
    // material 2 is refused, the next one is logged as 3 although it takes slot 2 in the pack.
    const int index = counts[field]++;
    // The partial parse tolerates missing required fields; IsInitialized then finds them, and the
    // log line can name them.
    if (pRecord->ParsePartialFromString(bytes) && pRecord->IsInitialized()) continue;
    LogRefused(name, kinds[field], index, "", "incomplete or malformed: " + pRecord->InitializationErrorString());
    switch (field) {
      case 1: pPack->mutable_textureimage()->RemoveLast(); break;
      case 2: pPack->mutable_material()->RemoveLast(); break;
      case 3: pPack->mutable_geomobject()->RemoveLast(); break;
      case 4: pPack->mutable_light()->RemoveLast(); break;
      case 5: pPack->mutable_camera()->RemoveLast(); break;
      case 6: pPack->clear_environment(); break;
    }
  }
}

// Returns the number of records to build, or 0 when the pack cannot be opened. The result waits in
// m_ParsedPacks, so a pack parsed ahead of time is not parsed again by Load.
int Scene::ParsePack(const std::string& name) {
  m_nProgressTotal = 0;
  Storage::CMainStorage* pStorage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->Open(name);
  if (!pFile) return 0;
  std::unique_ptr<ScenePack::Scene> pPack(new ScenePack::Scene);
  bool parsed;
  {
    // The inner scope matters: on destruction the coded stream hands unread bytes back, which
    // moves the file. That has to happen before ParseRecords seeks to the start.
    StorageFileInputStream stream(pFile);
    google::protobuf::io::CodedInputStream coded(&stream);
    // protobuf 3.21 takes the limit alone (the warning threshold argument is gone).
    coded.SetTotalBytesLimit(kTotalBytesLimit);
    // A parse can succeed yet stop early, for instance at a stray end-group tag;
    // ConsumedEntireMessage rules that out.
    parsed = pPack->ParseFromCodedStream(&coded) && coded.ConsumedEntireMessage();
  }
  if (!parsed) {
    g_Log.Printf("FAILED to parse scene file: %s\n", name.c_str());
    // Drops what the failed attempt had already stored, or ParseRecords would add those records a
    // second time.
    pPack->Clear();
    ParseRecords(pFile, name, pPack.get());
  }
  pStorage->Close(pFile);
  // Counts just the record kinds for which BuildPack reports progress; the environment and
  // metadata are left out.
  m_nProgressTotal = pPack->textureimage_size() + pPack->material_size() + pPack->geomobject_size() +
                     pPack->camera_size() + pPack->light_size();
  m_ParsedPacks[name] = std::move(pPack);
  return m_nProgressTotal;
}

void Scene::Load(const std::string& name, CLoadingProgressHandler* pHandler) {
  m_Name = name;
  if (m_FirstPackName.empty()) m_FirstPackName = name;
  std::unique_ptr<Storage::CDiskStorage> pFolder;
  if (name.size() >= 4) {
    // The last four characters are taken as the extension: "hall.bin" looks for a folder
    // "hall.textures". If it exists, it joins the main storage for this load only.
    const std::string folder = name.substr(0, name.size() - 4) + ".textures";
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      pFolder.reset(new Storage::CDiskStorage);
      pFolder->SetPath(folder);
      Storage::GetMainStorage()->AddStorage(pFolder.get());
    }
  }
  // No exception gets past this function, so the clean-up below runs in each case. Whatever was
  // built before a failure stays in the scene.
  try {
    if (!m_ParsedPacks.count(name)) ParsePack(name);
    // When ParsePack could not open the file, this lookup itself creates an empty entry, which is
    // erased again below.
    std::unique_ptr<ScenePack::Scene>& pPack = m_ParsedPacks[name];
    if (!pPack) {
      g_Log.Printf("FAILED to load scene file: %s\n", name.c_str());
      m_ParsedPacks.erase(name);
    } else {
      BuildPack(name, *pPack, pHandler);
    }
  } catch (const std::exception& e) {
    g_Log.Printf("FAILED to load scene file: %s (%s)\n", name.c_str(), e.what());
  } catch (...) {
    g_Log.Printf("FAILED to load scene file: %s\n", name.c_str());
  }
  m_ParsedPacks.erase(name);
  m_Images.clear();
  // The storage is owned by pFolder and dies on return, so the main storage must let go of it
  // first.
  if (pFolder) Storage::GetMainStorage()->RemoveStorage(pFolder.get());
}

// The order follows the dependencies: images before materials, materials before the geometry that
// looks them up, lights before the geometry they exclude, and parent links only once all objects
// exist. A refused record is logged and still counts as progress.
void Scene::BuildPack(const std::string& name, ScenePack::Scene& pack, CLoadingProgressHandler* pHandler) {
  int progress = 0;
  auto report = [&]() {
    if (pHandler) pHandler->OnLoadingProgress(progress, m_nProgressTotal);
    ++progress;
  };
  std::string why;

  m_Images.clear();
  for (const ScenePack::TextureImage& image : pack.textureimage()) {
    // Only a pointer into the pack is stored, valid until Load drops the pack. Of two images with
    // the same name the later one wins.
    m_Images[image.name()] = &image;
    report();
  }

  for (int i = 0; i < pack.material_size(); ++i) {
    const ScenePack::Material& record = pack.material(i);
    try {
      Material* pMaterial = new Material(record, m_Images, this);
      Material*& slot = m_Materials[pMaterial->m_Name];
      // A material of the same name is replaced for later lookups but not deleted, because objects
      // built earlier may still use it. The destructor frees it.
      if (slot) m_OrphanMaterials.push_back(slot);
      slot = pMaterial;
    } catch (const std::exception& e) {
      LogRefused(name, "material", i, record.name(), e.what());
    }
    report();
  }

  bool hasAmbient = false;
  D3DCOLOR ambient = 0;
  std::vector<std::string> ambientExcluded;
  if (pack.has_environment()) {
    const ScenePack::Environment& environment = pack.environment();
    if (environment.has_ambient()) {
      hasAmbient = true;
      ambient = m_AmbientColor = OpaqueColor(environment.ambient());
    }
    ambientExcluded.assign(environment.ambientexcludedobject().begin(), environment.ambientexcludedobject().end());
  }

  // The pack's objects by name, in name order (equal names in pack order).
  std::multimap<std::string, Object*> objects;
  std::vector<Light*> lights;
  for (int i = 0; i < pack.light_size(); ++i) {
    const ScenePack::Light& record = pack.light(i);
    if (!Object::CheckRecord(record.object(), &why)) {
      LogRefused(name, "light", i, record.object().name(), why);
    } else {
      Light* pLight = new Light(record);
      objects.emplace(pLight->m_Name, pLight);
      lights.push_back(pLight);
    }
    report();
  }

  for (int i = 0; i < pack.geomobject_size(); ++i) {
    const ScenePack::GeomObject& record = pack.geomobject(i);
    if (!Object::CheckRecord(record.object(), &why)) {
      LogRefused(name, "geomObject", i, record.object().name(), why);
    } else {
      GeomObject* pGeom = new GeomObject(record, this);
      // The ambient colour and its exclusions apply only to geometry of this pack, matched by
      // exact name.
      if (hasAmbient && std::find(ambientExcluded.begin(), ambientExcluded.end(), pGeom->m_Name) == ambientExcluded.end()) {
        pGeom->m_bAmbientEnabled = true;
        pGeom->m_AmbientColor = ambient;
      }
      // Exclusion lists hold names, resolved here into pointers; only lights from the same pack
      // are considered.
      for (Light* pLight : lights) {
        const std::vector<std::string>& excluded = pLight->m_ExcludedObjects;
        if (std::find(excluded.begin(), excluded.end(), pGeom->m_Name) != excluded.end()) pGeom->AddExcludedLight(pLight);
      }
      objects.emplace(pGeom->m_Name, pGeom);
    }
    report();
  }

  std::vector<Camera*> cameras;
  for (int i = 0; i < pack.camera_size(); ++i) {
    const ScenePack::Camera& record = pack.camera(i);
    // The projection is checked only if the object record passed, so why holds the reason of the
    // check that failed.
    if (!Object::CheckRecord(record.object(), &why) || !CheckProjection(record.projectionmatrix(), &why)) {
      LogRefused(name, "camera", i, record.object().name(), why);
    } else {
      Camera* pCamera = new Camera(record);
      objects.emplace(pCamera->m_Name, pCamera);
      cameras.push_back(pCamera);
    }
    report();
  }

  for (auto& entry : objects) {
    Object* pObject = entry.second;
    Object* pParent = nullptr;
    if (!pObject->m_ParentName.empty()) {
      // A parent in the same pack takes precedence over an object of that name already in the
      // scene. Since all objects exist by now, a parent may come later in the order than its
      // child.
      auto it = objects.lower_bound(pObject->m_ParentName);
      if (it != objects.end() && it->first == pObject->m_ParentName)
        pParent = it->second;
      else
        pParent = FindObject(pObject->m_ParentName);
    }
    // Links are made one at a time, so a loop shows up at its last link. If A names B and B names
    // A, A goes under B first; then B is found above A and hangs under the root instead. Without
    // this the pair would be cut off from the root and walks up the parents would not end.
    if (pParent && IsAncestor(pObject, pParent)) {
      g_Log.Printf("ERROR: scene file %s: object \"%s\" cannot hang under \"%s\", a descendant of its own\n",
                   name.c_str(), pObject->m_Name.c_str(), pObject->m_ParentName.c_str());
      pParent = nullptr;
    }
    (pParent ? pParent : m_pRoot)->AddChild(pObject);
    // A refused object is kept until the scene is destroyed, since others from this pack may
    // already point at it as a parent or an excluded light.
    if (!AddObject(pObject)) m_RefusedObjects.push_back(pObject);
  }
  // The first camera of the pack that the scene took becomes active when none is.
  for (Camera* pCamera : cameras) {
    if (m_pActiveCamera) break;
    if (std::find(m_RefusedObjects.begin(), m_RefusedObjects.end(), pCamera) == m_RefusedObjects.end())
      m_pActiveCamera = pCamera;
  }
  // Brings the newly linked objects up to date at once, rather than leaving it to the first
  // Render.
  m_pRoot->UpdateHierarchy();
}
