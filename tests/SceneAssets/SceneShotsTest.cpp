// The product scene from each of its eight shots (both cameras of every group, where their paths
// start), on the headless device, the boats and the pond's water set up and drawn as the product
// draws them: what a viewer sees of the boat. With HM_PICTURES_DIR set the pictures are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "AssetsTestSupport.h"
#include "Boats.h"
#include "Engine/EffectManager.h"
#include "ProductSceneTest.h"
#include "ProductSceneView.h"
#include "Scene/Material.h"
#include "Utils/TuningControl.h"
#include "common/HeadlessDevice.h"

namespace {

const UINT kPictureWidth = 640, kPictureHeight = 360;
const char* const kShots[] = {"Camera01_r_0_01", "Camera01_r_0_02", "Camera02_r_0_01", "Camera02_r_0_02",
                              "Camera03_r_0_01", "Camera03_r_0_02", "Camera04_r_0_01", "Camera04_r_0_02"};

class SceneShots : public sceneassets::ProductSceneTest {
 protected:
  void SetUp() override {
    OpenScene(kPictureWidth, kPictureHeight);
    if (HasFatalFailure()) return;
    // The boats as the product sets them up: the water clip inside the hull writes depth only, so
    // what a viewer sees between the seats is the hull's own floor, or whatever lies below it.
    ASSERT_TRUE(m_Tuning.LoadControlFile());
    m_Boats.InitBoat(&m_pView->scene, &m_Tuning);
    // And the water as the product draws it: the pond's surface after the scene, the objects
    // under it only in the refraction, never in the scene's own pass.
    Scene& scene = m_pView->scene;
    m_pWater = scene.GetGeomObject("Water01");
    ASSERT_NE(m_pWater, nullptr);
    scene.m_RenderQueue.RemoveObject(m_pWater);
    for (Object* o : scene.FindObjects("Underwater_.*"))
      if (o->GetType() == 0) scene.m_RenderQueue.RemoveObject(static_cast<GeomObject*>(o));
    scene.m_pRoot->UpdateHierarchy();
  }
  std::vector<DWORD> Frame() {
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(0xFFFF00FF);
    m_pView->Draw();
    m_pWater->GetPart(0)->Render();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    return ReadBackBuffer();
  }

  // Where a point of an object's own space lands in the picture of the active camera (z > 1
  // behind the eye).
  D3DXVECTOR3 Project(const Object* pObject, const D3DXVECTOR3& local) const {
    const Camera* c = m_pView->scene.m_pActiveCamera;
    D3DXVECTOR3 world;
    D3DXVec3TransformCoord(&world, &local, &pObject->m_WorldMatrix);
    const D3DXMATRIX viewProjection = c->m_View * c->m_Projection;
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &world, &viewProjection);
    return D3DXVECTOR3((h.x / h.w + 1) / 2 * kPictureWidth, (1 - h.y / h.w) / 2 * kPictureHeight,
                       h.w > 0 ? h.z / h.w : 2.0f);
  }

  TuningControl m_Tuning;
  Boats m_Boats;
  GeomObject* m_pWater = nullptr;
};

// Looking into the boat, a viewer sees its planks and never the ground that lies under the pond
// below its floor: the pixels at the middle of its floor are the boat's material's (they change
// when that material turns black) from every shot that sees the boat.
TEST_F(SceneShots, TheBoatsInsideShowsItsOwnMaterialFromEveryShot) {
  GeomObject* pBoat = m_pView->scene.GetGeomObject("Boat01");
  ASSERT_NE(pBoat, nullptr);
  GeomObject* pClip = m_pView->scene.GetGeomObject("Boat01_waterclip");
  ASSERT_NE(pClip, nullptr);
  Material* pMaterial = m_pView->scene.FindMaterial("Boat");
  ASSERT_NE(pMaterial, nullptr);
  int seen = 0;
  for (const char* shot : kShots) {
    SCOPED_TRACE(shot);
    Camera* pCamera = m_pView->scene.FindCamera(shot);
    ASSERT_NE(pCamera, nullptr);
    m_pView->Look(pCamera, static_cast<float>(kPictureWidth) / kPictureHeight);
    pCamera->UpdateViewMatrix();
    // Between the seats just above the water: from above the floor below it, from low the hull
    // round it; and a point on the rim for the boat's size in the picture.
    const D3DXVECTOR3 floor = Project(pBoat, D3DXVECTOR3(0, 0, 0.1f)), rim = Project(pBoat, D3DXVECTOR3(2.1f, 0, 0.25f));
    if (floor.z > 1 || floor.x < 3 || floor.y < 3 || floor.x > kPictureWidth - 4.0f || floor.y > kPictureHeight - 4.0f)
      continue;
    const float size = std::hypot(rim.x - floor.x, rim.y - floor.y);
    if (size < 6) continue;
    const std::vector<DWORD> normal = Frame();
    assetstest::SavePicture(normal, kPictureWidth, kPictureHeight, std::string("shot-") + shot);
    const D3DMATERIAL9 kept = pMaterial->m_D3DMaterial;
    const D3DCOLORVALUE black = {0, 0, 0, kept.Diffuse.a};
    pMaterial->m_D3DMaterial.Diffuse = pMaterial->m_D3DMaterial.Ambient = pMaterial->m_D3DMaterial.Emissive = black;
    const std::vector<DWORD> blackened = Frame();
    pMaterial->m_D3DMaterial = kept;
    ++seen;
    int boat = 0, green = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const size_t i = size_t(floor.y + dy) * kPictureWidth + size_t(floor.x + dx);
        const DWORD c = normal[i];
        boat += hmtest::Red(c) + hmtest::Green(c) + hmtest::Blue(c) -
                    (hmtest::Red(blackened[i]) + hmtest::Green(blackened[i]) + hmtest::Blue(blackened[i])) >
                12;
        green += hmtest::Green(c) > hmtest::Red(c) + 20 && hmtest::Green(c) > hmtest::Blue(c) + 20;
      }
    EXPECT_EQ(boat, 9) << "the boat's material at its floor's middle (" << floor.x << ", " << floor.y << ")";
    // The hull and its clip share a position, so the queue's order between the two is a tie that
    // any frame may break the other way: the clip's depth alone, drawn first, hides the floor. It
    // comes after every opaque part.
    const std::vector<RenderQueueObjectPart*>& parts = m_pView->scene.m_RenderQueue.GetParts();
    const auto hull = std::find(parts.begin(), parts.end(), pBoat->GetPart(0));
    const auto clip = std::find(parts.begin(), parts.end(), pClip->GetPart(0));
    ASSERT_TRUE(hull != parts.end() && clip != parts.end());
    EXPECT_GT(clip - parts.begin(), hull - parts.begin()) << "the water clip drawn after the hull";
    EXPECT_EQ(std::count_if(clip, parts.end(),
                            [](const RenderQueueObjectPart* p) {
                              return p->m_nPriority < GeomObjectPart::kTransparentPriority - 1;
                            }),
              0)
        << "opaque parts drawn after the water clip";
    EXPECT_EQ(green, 0) << "no grass there";
  }
  EXPECT_GE(seen, 3) << "shots that see the boat";
}

}  // namespace
