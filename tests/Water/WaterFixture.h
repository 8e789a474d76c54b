// A pond of one water plane with a red quad above it and green quads below it, loaded as a scene
// pack, seen by a camera from above and in front; the shallow water set up over it with the
// fixture pond effect and the fixture water-depth meta-effect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Materials/MaterialFixture.h"
#include "Water/PondPack.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "ShallowWater.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace hmtest {

class WaterTest : public MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    m_Folder = MakeTempDir("water");
    m_Disk.SetPath(m_Folder);
    Storage::GetMainStorage()->AddStorage(&m_Disk);
    m_pCamera = std::make_unique<CSimpleCamera>("Camera");
    m_pCamera->m_fFieldOfView = D3DX_PI / 3;
    m_pCamera->m_fAspect = float(kWidth) / float(kHeight);
    m_pCamera->m_fNearPlane = 0.5f;
    m_pCamera->m_fFarPlane = 100;
    m_pCamera->UpdateProjection();
    LookFrom(D3DXVECTOR3(0, -9, 6));
  }

  void TearDown() override {
    m_pWater.reset();
    m_pScene.reset();
    m_pCamera.reset();
    CurrentCamera = nullptr;
    Storage::GetMainStorage()->RemoveStorage(&m_Disk);
    for (DWORD stage = 0; stage < 8; ++stage) m_pReal->SetTexture(stage, nullptr);
    m_pReal->SetStreamSource(0, nullptr, 0, 0);
    m_pReal->SetStreamSource(1, nullptr, 0, 0);
    m_pReal->SetIndices(nullptr);
    m_pReal->SetVertexShader(nullptr);
    m_pReal->SetPixelShader(nullptr);
    GetVertexBufferManager()->OnLostDevice();
    GetIndexBufferManager()->OnLostDevice();
    MaterialTest::TearDown();
  }

  void LookFrom(const D3DXVECTOR3& eye, const D3DXVECTOR3& at = D3DXVECTOR3(0, 0, 0)) {
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXMatrixLookAtLH(&m_pCamera->m_OwnView, &eye, &at, &up);
    m_pCamera->m_OwnPosition = eye;
  }

  void Load(const ScenePack::Scene& pack) {
    std::string bytes;
    ASSERT_TRUE(pack.SerializePartialToString(&bytes));
    WriteFile(m_Folder + "/Pond.SSS", bytes);
    m_pScene = std::make_unique<Scene>(GetDeviceStateCache()->GetDevice());
    m_pScene->Load("Pond.SSS", nullptr);
  }

  void DefaultTuning() { PondTuning(&m_Tuning); }

  // The water set up as the scene does: the water object out of the scene, the above object
  // mirrored and drawn (as the birds are), the objects below seen only through the water.
  void SetUpWater(bool tuning = true) {
    if (tuning) DefaultTuning();
    m_pWater = std::make_unique<ShallowWater>();
    GeomObject* pWaterObject = m_pScene->GetGeomObject("Water01");
    ASSERT_NE(pWaterObject, nullptr);
    m_pScene->RemoveObject(pWaterObject);
    m_pScene->m_RefusedObjects.push_back(pWaterObject);
    m_pWater->m_pWaterObject = pWaterObject;
    m_pWater->UpdateClipPlanes();
    m_pWater->m_WaterEffect.m_EffectFileName = "JapaneseWater.fx";
    m_pWater->m_WaterEffect.m_pLightSystem = m_pScene->m_pLightSystem;
    m_pWater->Init(&m_Tuning);
    for (const char* name : {"Above"}) {
      GeomObject* p = m_pScene->GetGeomObject(name);
      ASSERT_TRUE(m_pWater->AcceptReflectedObject(p));
    }
    for (const char* name : {"Below", "Deep"}) {
      GeomObject* p = m_pScene->GetGeomObject(name);
      ASSERT_TRUE(m_pWater->AcceptRefractedObject(p));
      m_pScene->m_RenderQueue.RemoveObject(p);
    }
  }

  // One frame as the product draws it: the water's textures, the scene, the water.
  std::vector<DWORD> Frame() {
    Clear(0xFF000000);
    EXPECT_EQ(m_pReal->BeginScene(), D3D_OK);
    m_pScene->m_pActiveCamera = m_pCamera.get();
    m_pCamera->Apply();
    m_pWater->RenderTextures(m_pCamera.get());
    m_pScene->Render();
    m_pCamera->Apply();
    m_pWater->Render();
    EXPECT_EQ(m_pReal->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }

  // Where the camera sees a world point, in back-buffer pixels.
  POINT Project(const D3DXVECTOR3& p) {
    m_pCamera->UpdateViewMatrix();
    const D3DXMATRIX m = m_pCamera->m_View * m_pCamera->m_Projection;
    D3DXVECTOR3 c;
    D3DXVec3TransformCoord(&c, &p, &m);
    return POINT{LONG((c.x + 1) * 0.5f * kWidth), LONG((1 - c.y) * 0.5f * kHeight)};
  }

  DWORD PixelAt(const std::vector<DWORD>& pixels, const D3DXVECTOR3& p) {
    const POINT s = Project(p);
    EXPECT_TRUE(s.x >= 0 && s.x < LONG(kWidth) && s.y >= 0 && s.y < LONG(kHeight));
    return pixels[size_t(s.y) * kWidth + size_t(s.x)] & 0xFFFFFF;
  }

  void SavePicture(const std::vector<DWORD>& pixels, const std::string& name) {
    IDirect3DSurface9* pSurface = nullptr;
    if (FAILED(m_pReal->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &pSurface,
                                                    nullptr)))
      return;
    D3DLOCKED_RECT lr;
    pSurface->LockRect(&lr, nullptr, 0);
    for (UINT y = 0; y < kHeight; ++y) std::memcpy((BYTE*)lr.pBits + y * lr.Pitch, &pixels[y * kWidth], kWidth * 4);
    pSurface->UnlockRect();
    const char* pFolder = std::getenv("HM_WATER_PICTURES");
    const std::string path = std::string(pFolder ? pFolder : m_Folder.c_str()) + "/" + name + ".png";
    D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, pSurface, nullptr, nullptr);
    pSurface->Release();
  }

  std::string m_Folder;
  Storage::CDiskStorage m_Disk;
  TuningControl m_Tuning;
  std::unique_ptr<CSimpleCamera> m_pCamera;
  std::unique_ptr<Scene> m_pScene;
  std::unique_ptr<ShallowWater> m_pWater;
};

}  // namespace hmtest
