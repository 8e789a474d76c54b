// A headless device, the fixture meta-effects and a folder of the main storage that holds the
// test's scene packs and list files; scenes are built from packs as the product loads its own.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "D3DX9/D3DX9Tex.h"
#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Materials/MaterialFixture.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/PackBuilder.h"
#include "Scene/Scene.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace hmtest {

class SceneFeatureTest : public MaterialTest {
 protected:
  static constexpr D3DCOLOR kBackground = 0xFF102030;

  void SetUp() override {
    MaterialTest::SetUp();
    m_Folder = MakeTempDir("features");
    m_Disk.SetPath(m_Folder);
    Storage::GetMainStorage()->AddStorage(&m_Disk);
  }
  void TearDown() override {
    m_pScene.reset();
    CurrentCamera = nullptr;
    g_pSceneCamera = nullptr;
    g_pSceneView = nullptr;
    Storage::GetMainStorage()->RemoveStorage(&m_Disk);
    for (DWORD stage = 0; stage < 8; ++stage) m_pReal->SetTexture(stage, nullptr);
    m_pReal->SetStreamSource(0, nullptr, 0, 0);
    m_pReal->SetStreamSource(1, nullptr, 0, 0);
    m_pReal->SetIndices(nullptr);
    GetVertexBufferManager()->OnLostDevice();
    GetIndexBufferManager()->OnLostDevice();
    MaterialTest::TearDown();
  }

  // A pack with the images "white.tga" .. and one material per image colour named after it.
  static ScenePack::Scene ColouredPack(const std::vector<std::pair<std::string, D3DCOLOR>>& materials) {
    ScenePack::Scene pack;
    for (const auto& [name, colour] : materials) {
      ScenePack::TextureImage* pImage = pack.add_textureimage();
      pImage->set_name(name + ".tga");
      pImage->set_data(Tga(colour));
      ScenePack::Material* pMaterial = AddMaterial(&pack, name);
      ScenePack::TextureMap* pMap = pMaterial->add_texturemap();
      pMap->set_typename_("Diffuse");
      pMap->set_texcoordchannel(0);
      pMap->add_texture(name + ".tga");
    }
    return pack;
  }

  // Writes the pack and loads it into a new scene (also kept as m_pScene).
  Scene& Load(const ScenePack::Scene& pack, const std::string& name = "Features.SSS") {
    WritePack(pack, name);
    m_pScene = std::make_unique<Scene>(GetDeviceStateCache()->GetDevice());
    m_pScene->Load(name, nullptr);
    return *m_pScene;
  }
  void WritePack(const ScenePack::Scene& pack, const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(pack.SerializePartialToString(&bytes));
    WriteFile(m_Folder + "/" + name, bytes);
  }
  // With HM_PICTURES_DIR set, the back buffer as <name>.png there (to look at a fixture).
  void SavePicture(const std::string& name) {
    const char* pFolder = std::getenv("HM_PICTURES_DIR");
    if (!pFolder) return;
    IDirect3DSurface9 *pBack = nullptr, *pCopy = nullptr;
    if (FAILED(m_pReal->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack))) return;
    D3DSURFACE_DESC desc;
    pBack->GetDesc(&desc);
    if (SUCCEEDED(m_pReal->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &pCopy,
                                                       nullptr))) {
      if (SUCCEEDED(m_pReal->GetRenderTargetData(pBack, pCopy)))
        D3DXSaveSurfaceToFileA((std::string(pFolder) + "/" + name + ".png").c_str(), D3DXIFF_PNG, pCopy, nullptr,
                               nullptr);
      pCopy->Release();
    }
    pBack->Release();
  }
  void WriteList(const std::string& name, const std::string& text) { WriteFile(m_Folder + "/" + name, text); }

  std::string m_Folder;
  Storage::CDiskStorage m_Disk;
  std::unique_ptr<Scene> m_pScene;
  TuningControl m_Tuning;
};

}  // namespace hmtest
