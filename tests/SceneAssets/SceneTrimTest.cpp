// The foliage's trimmed cards against the whole cards of the same pack built without trimming:
// from every shot the trimmed cards cover far less of the screen. (The pictures of the two are
// compared through the product's own leaves pass by bench_frame --alternate trim --pictures.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "LeafGroups.h"
#include "Leaves.h"
#include "ProductSceneTest.h"
#include "ProductSceneView.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "TestSeams.h"
#include "Utils/TuningControl.h"
#include "common/HeadlessDevice.h"

namespace {

const UINT kPictureWidth = 640, kPictureHeight = 360;
const char* const kShots[] = {"Camera01_r_0_01", "Camera01_r_0_02", "Camera02_r_0_01", "Camera02_r_0_02",
                              "Camera03_r_0_01", "Camera03_r_0_02", "Camera04_r_0_01", "Camera04_r_0_02"};

// Screen area of a triangle (pixels), clipped to the picture; nothing when a corner lies behind
// the eye.
double ClippedArea(const D3DXVECTOR4* h) {
  std::vector<D3DXVECTOR2> poly;
  for (int i = 0; i < 3; ++i) {
    // The next line divides by w, so a corner at or near zero would land at a huge or undefined
    // place, and a negative w would mirror it. The triangle is then left out whole, not cut at the
    // eye.
    if (h[i].w <= 0.01f) return 0;
    poly.emplace_back((h[i].x / h[i].w + 1) / 2 * kPictureWidth, (1 - h[i].y / h[i].w) / 2 * kPictureHeight);
  }
  // Cuts the polygon by one edge of the picture and hands what is left to the next call, so the
  // four calls together leave the part inside. A polygon that has become empty skips the loop and
  // stays empty.
  auto clip = [&](int axis, float limit, bool below) {
    std::vector<D3DXVECTOR2> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const D3DXVECTOR2 a = poly[i], b = poly[(i + 1) % poly.size()];
      const float da = (axis ? a.y : a.x) - limit, db = (axis ? b.y : b.x) - limit;
      const bool ina = below ? da <= 0 : da >= 0, inb = below ? db <= 0 : db >= 0;
      if (ina) out.push_back(a);
      // The edge crosses the limit, so da and db differ and the division is sound. From x = -10 to
      // x = 30 with limit 0, da / (da - db) is -10 / -40 = 0.25, which puts the new corner at x =
      // 0.
      if (ina != inb) out.push_back(a + (b - a) * (da / (da - db)));
    }
    poly = out;
  };
  clip(0, 0, false), clip(0, float(kPictureWidth), true), clip(1, 0, false), clip(1, float(kPictureHeight), true);
  // The cross products of neighbouring corners add up to twice the signed area; the sign follows
  // the winding, hence fabs. The full picture gives 460800 / 2 = 230400 pixels, and an empty
  // polygon gives 0.
  double area = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const D3DXVECTOR2 a = poly[i], b = poly[(i + 1) % poly.size()];
    area += double(a.x) * b.y - double(b.x) * a.y;
  }
  return std::fabs(area) / 2;
}

// Holds the product scene and a second scene loaded from the whole pack, and pairs their foliage
// meshes. Swapping the geometry within the pairs lets the same objects, matrices and camera
// measure both kinds of card.
class SceneTrim : public sceneassets::ProductSceneTest {
 protected:
  void SetUp() override {
    OpenScene(kPictureWidth, kPictureHeight);
    // A fatal failure inside OpenScene ends that call alone, so SetUp has to stop here itself
    // before it uses m_pView.
    if (HasFatalFailure()) return;
    m_Folder.SetPath(HM_WHOLE_PACK_DIR);
    Storage::GetMainStorage()->AddStorage(&m_Folder);
    m_pWhole = std::make_unique<Scene>(m_pDevice);
    m_pWhole->ParsePack("Hollowmere_whole.SSS");
    m_pWhole->Load("Hollowmere_whole.SSS", nullptr);
    for (Object* o : m_pView->scene.FindObjects(".*")) {
      if (o->GetType() != 0) continue;
      GeomObject* pObject = static_cast<GeomObject*>(o);
      // Meshes are paired by object name and mesh index. An object the whole pack lacks gives a
      // null here and adds no pairs.
      GeomObject* pWhole = m_pWhole->GetGeomObject(pObject->Object::GetName());
      for (unsigned i = 0; pWhole && i < pObject->GetNumMeshes() && i < pWhole->GetNumMeshes(); ++i) {
        Material* pMaterial = pObject->GetMesh(i)->GetMaterial();
        if (pMaterial && pMaterial->GetName().rfind("Leaves_", 0) == 0) {
          m_Pairs.push_back({pObject->GetMesh(i), pWhole->GetMesh(i)});
          m_Objects.push_back(pObject);
        }
      }
    }
  }
  void TearDown() override {
    // If a test ends between two swaps, the geometry goes back to its own scene before either
    // scene is torn down.
    if (!m_bTrimmed) Swap();
    m_pWhole.reset();
    Storage::GetMainStorage()->RemoveStorage(&m_Folder);
    sceneassets::ProductSceneTest::TearDown();
  }
  // The whole cards' buffers into the scene's leaves meshes, or back.
  void Swap() {
    // The exchange is its own inverse: a second call restores both scenes.
    for (auto& pair : m_Pairs) TestSeams::SwapMeshGeometry(*pair.first, *pair.second);
    m_bTrimmed = !m_bTrimmed;
  }
  // The leaves meshes' triangles' screen area, in screens.
  double RasterisedScreens() {
    // Overlapping cards and those facing away are counted in full, so the result can exceed 1. It
    // depends on the active camera, which must be set first.
    const Camera* c = m_pView->scene.m_pActiveCamera;
    double area = 0;
    for (size_t k = 0; k < m_Pairs.size(); ++k) {
      Mesh* pMesh = m_Pairs[k].first;
      const D3DXMATRIX m = m_Objects[k]->m_WorldMatrix * c->m_View * c->m_Projection;
      const std::vector<BYTE>& vertices = *pMesh->m_pVertexData;
      const std::vector<WORD>& indices = *pMesh->m_pIndexData;
      // Stops at the mesh's triangle count even if the index data runs on, and never reads an
      // incomplete triple.
      for (size_t t = 0; t + 2 < indices.size() && t / 3 < pMesh->m_uNumTriangles; t += 3) {
        D3DXVECTOR4 h[3];
        for (int i = 0; i < 3; ++i) {
          // The position is read from the start of the vertex, so it must stay the first element
          // of the format.
          const D3DXVECTOR3* p = reinterpret_cast<const D3DXVECTOR3*>(&vertices[size_t(indices[t + i]) * pMesh->m_uVertexSize]);
          D3DXVec3Transform(&h[i], p, &m);
        }
        area += ClippedArea(h);
      }
    }
    return area / (double(kPictureWidth) * kPictureHeight);
  }

  Storage::CDiskStorage m_Folder;
  std::unique_ptr<Scene> m_pWhole;
  std::vector<std::pair<Mesh*, Mesh*>> m_Pairs;
  // Runs parallel to m_Pairs: entry k owns the first mesh of pair k and supplies its world matrix.
  std::vector<GeomObject*> m_Objects;
  bool m_bTrimmed = true;
};

TEST_F(SceneTrim, TrimmedCardsCoverAtMostThreeQuartersOfTheScreenTheWholeCardsCover) {
  // Without pairs both areas would be 0 and every comparison below would pass.
  ASSERT_GT(m_Pairs.size(), 10u) << "the foliage meshes of both packs";
  double trimmedSum = 0, wholeSum = 0;
  for (const char* shot : kShots) {
    SCOPED_TRACE(shot);
    Camera* pCamera = m_pView->scene.FindCamera(shot);
    ASSERT_NE(pCamera, nullptr);
    m_pView->Look(pCamera, static_cast<float>(kPictureWidth) / kPictureHeight);
    pCamera->UpdateViewMatrix();
    m_pView->scene.m_pRoot->UpdateHierarchy();
    const double trimmedScreens = RasterisedScreens();
    Swap();
    const double wholeScreens = RasterisedScreens();
    Swap();
    std::printf("trim: %s the foliage's cards cover %.3f screens trimmed, %.3f whole\n", shot, trimmedScreens,
                wholeScreens);
    // Whole cards covering 2.0 screens allow the trimmed ones 1.5. A shot with no foliage in sight
    // passes with 0 against 0.
    EXPECT_LE(trimmedScreens, wholeScreens * 0.75 + 1e-6);
    trimmedSum += trimmedScreens, wholeSum += wholeScreens;
  }
  std::printf("trim: over the shots, %.2f screens trimmed against %.2f whole\n", trimmedSum, wholeSum);
}

// The leaves effects sway a vertex by the two sway points after its texture coordinates: every
// mesh the leaves pass draws through them carries those points, in both packs.
TEST_F(SceneTrim, EveryMeshTheLeavesEffectsSwayCarriesItsSwayPoints) {
  // Position, normal, a two-float texture coordinate and two four-float sets: 12 + 12 + 8 + 16 +
  // 16 = 64 bytes a vertex. The checks compare the whole format, so an extra element fails as well
  // as a missing one.
  const DWORD kSwaying = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE4(1) | D3DFVF_TEXCOORDSIZE4(2);
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadControlFile());
  LeafGroups leaves;
  leaves.InitLeaves(&m_pView->scene, &tuning, true);
  ASSERT_TRUE(leaves.m_pManager);
  int meshes = 0;
  for (Leaves* pLeaves : leaves.m_pManager->m_Leaves)
    for (unsigned i = 0; i < pLeaves->m_pObject->GetNumMeshes(); ++i) {
      const Mesh* pMesh = pLeaves->m_pObject->GetMesh(i);
      const Material* pMaterial = pMesh->GetMaterial();
      if (!pMaterial || pMaterial->m_Effect.m_NameTemplate.find("Leaves") == std::string::npos) continue;
      ++meshes;
      EXPECT_EQ(pMesh->m_dwFVF, kSwaying) << pLeaves->m_Name << " mesh " << i << " (" << pMaterial->GetName() << ")";
      const GeomObject* pWhole = m_pWhole->GetGeomObject(pLeaves->m_Name);
      if (pWhole && i < pWhole->GetNumMeshes()) {
        EXPECT_EQ(pWhole->GetMesh(i)->m_dwFVF, kSwaying) << "the whole cards of " << pLeaves->m_Name;
      }
    }
  // Guards against the effect name filter matching too little, which would leave the checks above
  // with nothing to test.
  EXPECT_GE(meshes, 10) << "the grass, crowns, bushes and the pot plant";
}

}  // namespace
