// The tree crowns as the product draws them (the leaves' manager takes the "_leaves" objects out of
// the scene and draws them swaying through the leaves' effect), from each of the eight shots: no
// card is seen nearly edge-on as a streak or a strand out of a crown's outline. The crowns are
// drawn alone on a blank picture and probed where only such cards lie. With HM_PICTURES_DIR set
// the product's pictures are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "AssetsTestSupport.h"
#include "Engine/EffectManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "HeadlessDevice.h"
#include "LeafGroups.h"
#include "Leaves.h"
#include "Scene/Mesh.h"
#include "ProductSceneView.h"
#include "Utils/TuningControl.h"

namespace {

const UINT kPictureWidth = 640, kPictureHeight = 360;
const DWORD kBlank = 0xFFFF00FF;
// A card turned further than this from the eye (|cosine|) draws its leaves squeezed into streaks.
const float kGrazing = 0.35f;
const char* const kShots[] = {"Camera01_r_0_01", "Camera01_r_0_02", "Camera02_r_0_01", "Camera02_r_0_02",
                              "Camera03_r_0_01", "Camera03_r_0_02", "Camera04_r_0_01", "Camera04_r_0_02"};

class SceneCrowns : public hmtest::HeadlessDeviceTest {
 protected:
  void SetUp() override { CreateDevice(kPictureWidth, kPictureHeight); }
  void TearDown() override {
    EffectManager::DeleteInstance();
    hmtest::HeadlessDeviceTest::TearDown();
  }
};

// Where only cards seen nearly edge-on lie (true), from the crowns' own triangles rasterised on
// the CPU: the pixels that such a card alone can draw.
std::vector<bool> GrazingOnly(const std::vector<Leaves*>& crowns, const Camera* pCamera) {
  const int w = kPictureWidth, h = kPictureHeight;
  std::vector<bool> grazing(size_t(w) * h, false), other(size_t(w) * h, false);
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &pCamera->m_View);
  const D3DXVECTOR3 eye(inverse._41, inverse._42, inverse._43);
  const D3DXMATRIX viewProjection = pCamera->m_View * pCamera->m_Projection;
  for (const Leaves* pLeaves : crowns)
    for (const Mesh* pMesh : pLeaves->m_pObject->m_Meshes) {
      const BYTE* pVertices = pMesh->m_pVertexData->data();
      const std::vector<WORD>& indices = *pMesh->m_pIndexData;
      for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        D3DXVECTOR3 world[3];
        float sx[3], sy[3];
        bool front = true;
        for (int k = 0; k < 3; ++k) {
          const D3DXVECTOR3* pLocal =
              reinterpret_cast<const D3DXVECTOR3*>(pVertices + size_t(indices[t + k]) * pMesh->m_uVertexSize);
          D3DXVec3TransformCoord(&world[k], pLocal, &pLeaves->m_pObject->m_WorldMatrix);
          D3DXVECTOR4 p;
          D3DXVec3Transform(&p, &world[k], &viewProjection);
          front = front && p.w > 0.1f;
          sx[k] = (p.x / p.w + 1) / 2 * w;
          sy[k] = (1 - p.y / p.w) / 2 * h;
        }
        if (!front) continue;
        D3DXVECTOR3 e1 = world[1] - world[0], e2 = world[2] - world[0], n, toEye = eye - (world[0] + world[1] + world[2]) / 3;
        D3DXVec3Cross(&n, &e1, &e2);
        const float lengths = D3DXVec3Length(&n) * D3DXVec3Length(&toEye);
        if (lengths <= 0) continue;
        const float f = std::fabs(D3DXVec3Dot(&n, &toEye)) / lengths;
        const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        if (std::fabs(area) < 1e-6f) continue;
        const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
        const int x1 = std::min(w - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
        const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
        const int y1 = std::min(h - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float b1 = ((px - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (py - sy[0])) / area;
            const float b2 = ((sx[1] - sx[0]) * (py - sy[0]) - (px - sx[0]) * (sy[1] - sy[0])) / area;
            if (b1 < 0 || b2 < 0 || b1 + b2 > 1) continue;
            const size_t i = size_t(y) * w + x;
            (f < kGrazing ? grazing : other)[i] = true;
          }
      }
    }
  for (size_t i = 0; i < grazing.size(); ++i) grazing[i] = grazing[i] && !other[i];
  return grazing;
}

TEST_F(SceneCrowns, NoCardOfACrownIsSeenEdgeOnFromAnyShot) {
  ASSERT_EQ(m_pDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(107, 112, 128)), D3D_OK);
  // The application's render states: the cut-outs' alpha test passes above the materials' ALPHAREF.
  GetDeviceStateCache()->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  GetDeviceStateCache()->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadControlFile());
  sceneassets::ProductSceneView view(m_pDevice);
  LeafGroups leaves;
  leaves.InitLeaves(&view.scene, &tuning, true);
  ASSERT_TRUE(leaves.m_pManager);
  std::vector<Leaves*> crowns;
  for (Leaves* pLeaves : leaves.m_pManager->m_Leaves)
    if (pLeaves->m_pObject->Object::GetName().find("_leaves") != std::string::npos) crowns.push_back(pLeaves);
  ASSERT_GE(crowns.size(), 5u) << "the crowns go through the leaves' manager";
  view.scene.m_pRoot->UpdateHierarchy();
  int crownPixels = 0;
  for (const char* shot : kShots) {
    SCOPED_TRACE(shot);
    Camera* pCamera = view.scene.FindCamera(shot);
    ASSERT_NE(pCamera, nullptr);
    view.Look(pCamera, static_cast<float>(kPictureWidth) / kPictureHeight);
    pCamera->UpdateViewMatrix();
    // The product's frame (which also sets the camera's variables the crowns' effect reads).
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(kBlank);
    view.Draw();
    leaves.RenderLeavesSorted();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    assetstest::SavePicture(ReadBackBuffer(), kPictureWidth, kPictureHeight, std::string("crowns-") + shot);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(kBlank);
    CDeviceStateCache* pCache = GetDeviceStateCache();
    pCache->PushStates();
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    for (Leaves* pLeaves : crowns) pLeaves->Render();
    pCache->PopStates();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    const std::vector<DWORD> picture = ReadBackBuffer();
    for (DWORD c : picture) crownPixels += c != kBlank;
    const std::vector<bool> grazingOnly = GrazingOnly(crowns, pCamera);
    int streaks = 0, grazing = 0;
    for (size_t i = 0; i < picture.size(); ++i) {
      grazing += grazingOnly[i];
      streaks += grazingOnly[i] && picture[i] != kBlank;
    }
    EXPECT_LE(streaks, 2) << "crown pixels drawn where only cards seen nearly edge-on lie (" << grazing << ")";
  }
  EXPECT_GT(crownPixels, 100000) << "the crowns are drawn";
}

}  // namespace
