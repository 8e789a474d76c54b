// Pictures of the main pack (with the units, as the product scene loads them) under its sky, through the scene and the materials' meta-effects on
// the headless device at 1280 x 720, from the first camera of every camera group: each shows
// several distinct colour regions and no flat or undrawn frame. With HM_PICTURES_DIR set, the
// pictures are also written there as PNG files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "AssetsTestSupport.h"
#include "Engine/EffectManager.h"
#include "ProductSceneView.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Utils/CLogFile.h"
#include "common/HeadlessDevice.h"

namespace {

const UINT kPictureWidth = 1280, kPictureHeight = 720;
const D3DCOLOR kClear = 0xFFFF00FF;  // magenta: whatever still shows it was not drawn

class ScenePicture : public hmtest::HeadlessDeviceTest {
 protected:
  void SetUp() override { CreateDevice(kPictureWidth, kPictureHeight); }
  // The last draws may leave a programmable material's shaders bound (the units', the
  // waterfall's); the shared effects hold their shaders.
  void TearDown() override {
    for (UINT stream = 1; stream < 4; ++stream) m_pDevice->SetStreamSource(stream, nullptr, 0, 0);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->SetVertexDeclaration(nullptr);
    EffectManager::DeleteInstance();
    hmtest::HeadlessDeviceTest::TearDown();
  }
};

TEST_F(ScenePicture, EveryCameraGroupShowsTheScene) {
  const std::string before = g_Log.GetText();
  sceneassets::ProductSceneView view(m_pDevice);
  const std::map<int, Camera*> cameras = view.FirstCameraOfEachGroup();
  ASSERT_GE(cameras.size(), 2u);
  ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(107, 112, 128)), D3D_OK);
  for (const auto& [group, camera] : cameras) {
    const std::string name = camera->GetName();
    SCOPED_TRACE(name);
    view.Look(camera, static_cast<float>(kPictureWidth) / kPictureHeight);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(kClear);
    view.Draw();
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
    const std::vector<DWORD> pixels = ReadBackBuffer();
    assetstest::SavePicture(pixels, kPictureWidth, kPictureHeight, name);
    // Colours in 4 x 4 x 4 bins: a picture has several sizeable regions, none of them everything.
    std::map<int, int> bins;
    int undrawn = 0;
    for (DWORD c : pixels) {
      undrawn += (c & 0xFFFFFF) == (kClear & 0xFFFFFF);
      ++bins[(hmtest::Red(c) / 64) * 16 + (hmtest::Green(c) / 64) * 4 + hmtest::Blue(c) / 64];
    }
    const int total = static_cast<int>(pixels.size());
    EXPECT_LT(undrawn, total / 100) << "the sky and the ground cover the picture";
    int regions = 0, largest = 0;
    for (const auto& b : bins) {
      regions += b.second >= total / 100;
      largest = std::max(largest, b.second);
    }
    EXPECT_GE(regions, 5) << "distinct colour regions";
    EXPECT_LT(largest, total * 6 / 10) << "no colour covers most of the picture";
  }
  const std::vector<std::string> faults = assetstest::FaultLines(g_Log.GetText().substr(before.size()));
  EXPECT_TRUE(faults.empty()) << faults.size() << " fault lines while drawing, the first: " << faults[0];
}

// A unit the scripts do not animate (the parents on the bench, the sitting dog) keeps its pack's
// vertices in its own space. Under the units' effects (the shadowed colour pass and the depth
// pass) it shows where its object stands: the pixels it changes lie round its projected place,
// not round the world's origin in the middle of the pond.
TEST_F(ScenePicture, AUnitWithoutAnimationIsDrawnWhereItsObjectStands) {
  struct Case {
    const char* unit;
    bool depthPass;  // the casters' depth material in place of the unit's own, as the depth pass lends it
  };
  const Case cases[] = {{"Father_sit", false}, {"Dog_sit", false}, {"Father_sit", true}};
  IDirect3DTexture9* pLit = nullptr;  // the depth target's stand-in: nothing in shadow
  ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pLit, nullptr), D3D_OK);
  const std::unique_ptr<IDirect3DTexture9, void (*)(IDirect3DTexture9*)> release(
      pLit, [](IDirect3DTexture9* p) { p->Release(); });
  D3DLOCKED_RECT rect;
  ASSERT_EQ(pLit->LockRect(0, &rect, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) static_cast<DWORD*>(rect.pBits)[y * rect.Pitch / 4 + x] = 0xFFFFFFFF;
  pLit->UnlockRect(0);
  ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(107, 112, 128)), D3D_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + (c.depthPass ? " in the depth pass" : " under the shadows"));
    Material depth;
    depth.SetEffectNameTemplate("ProjectionDepthShadows_DepthSkin");
    depth.m_bDirty = true;
    sceneassets::ProductSceneView view(m_pDevice);
    GeomObject* pUnit = view.scene.GetGeomObject(c.unit);
    ASSERT_NE(pUnit, nullptr);
    for (Mesh* pMesh : pUnit->m_Meshes) {
      Material* pMaterial = pMesh->GetMaterial();
      ASSERT_NE(pMaterial, nullptr);
      if (c.depthPass) {
        pMesh->SetMaterial(&depth);
        continue;
      }
      pMaterial->m_Effect.m_ProjectionMap.AddTexture(pLit);
      pMaterial->m_Effect.SetMapInUse(kMapProjection, true);
      pMaterial->SetEffectNameTemplate("ProjectionDepthShadows_DiffuseSkin.*");
      pMaterial->m_bDirty = true;
    }
    // High over the valley: the bench's bank and the whole pond in sight.
    Camera* pCamera = view.FirstCameraOfEachGroup()[4];
    ASSERT_NE(pCamera, nullptr);
    view.Look(pCamera, static_cast<float>(kPictureWidth) / kPictureHeight);
    auto frame = [&](bool shown) {
      pUnit->SetVisible(shown, true);
      EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
      ClearBackBuffer(kClear);
      view.Draw();
      EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
      return ReadBackBuffer();
    };
    const std::vector<DWORD> with = frame(true), without = frame(false);
    assetstest::SavePicture(with, kPictureWidth, kPictureHeight,
                            std::string("unit-") + c.unit + (c.depthPass ? "-depth" : ""));
    double sumX = 0, sumY = 0;
    int changed = 0;
    for (UINT i = 0; i < with.size(); ++i) {
      if ((with[i] & 0xFFFFFF) == (without[i] & 0xFFFFFF)) continue;
      ++changed;
      sumX += i % kPictureWidth;
      sumY += i / kPictureWidth;
    }
    ASSERT_GE(changed, 20) << "the unit shows";
    // Half a metre above its object's place, through the camera.
    const D3DXMATRIX& W = pUnit->m_WorldMatrix;
    D3DXVECTOR3 place(W._41, W._42, W._43 + 0.5f), screen;
    const D3DXMATRIX viewProjection = pCamera->m_View * pCamera->m_Projection;
    D3DXVec3TransformCoord(&screen, &place, &viewProjection);
    const double x = (screen.x + 1) / 2 * kPictureWidth, y = (1 - screen.y) / 2 * kPictureHeight;
    EXPECT_NEAR(sumX / changed, x, 25) << changed << " pixels changed";
    EXPECT_NEAR(sumY / changed, y, 25) << changed << " pixels changed";
  }
}

}  // namespace
