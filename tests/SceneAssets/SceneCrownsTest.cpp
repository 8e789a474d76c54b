// The tree crowns as the product draws them (the leaves' manager takes the "_leaves" objects out of
// the scene and draws them swaying through the leaves' effect), from each of the eight shots: no
// card is seen nearly edge-on as a streak or a strand out of a crown's outline. The crowns are
// drawn alone on a blank picture and probed where only such cards' leaves lie (their texture's
// cut-out counted: another card's transparent corner hides no streak). With HM_PICTURES_DIR set
// the product's pictures are written, and the probed pixels marked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "AssetsTestSupport.h"
#include "Engine/EffectManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "LeafGroups.h"
#include "Leaves.h"
#include "ProductSceneView.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Utils/TuningControl.h"
#include "common/HeadlessDevice.h"

namespace {

const UINT kPictureWidth = 640, kPictureHeight = 360;
const DWORD kBlank = 0xFFFF00FF;
// A card turned further than this from the eye (|cosine|) draws its leaves squeezed to half their
// width and less: streaks and strands.
const float kGrazing = 0.5f;
// A crown's vertex: position, normal, its texture coordinates, then its two sway points.
const unsigned kVertexSize = 64, kUvOffset = 24;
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

// The alpha of a crown's leaves texture, level 0, as the alpha test reads it.
struct Cutout {
  UINT width = 0, height = 0;
  std::vector<BYTE> alpha;
  // Nearest texel, the texture's wrap addressing.
  BYTE At(float u, float v) const {
    const long x = std::lround(std::floor(u * float(width))) % long(width);
    const long y = std::lround(std::floor(v * float(height))) % long(height);
    return alpha[size_t(y < 0 ? y + long(height) : y) * width + size_t(x < 0 ? x + long(width) : x)];
  }
};

Cutout LoadCutout(IDirect3DDevice9* pDevice, const std::string& file) {
  Cutout c;
  IDirect3DTexture9* pTexture = nullptr;
  const std::string path = std::string(HM_PRODUCT_ASSETS_DIR) + "/textures/" + file;
  EXPECT_EQ(D3DXCreateTextureFromFileExA(pDevice, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                         D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr,
                                         &pTexture),
            D3D_OK)
      << path;
  if (!pTexture) return c;
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT rect;
  if (SUCCEEDED(pTexture->GetLevelDesc(0, &desc)) && SUCCEEDED(pTexture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY))) {
    c.width = desc.Width;
    c.height = desc.Height;
    c.alpha.resize(size_t(c.width) * c.height);
    for (UINT y = 0; y < c.height; ++y)
      for (UINT x = 0; x < c.width; ++x)
        c.alpha[size_t(y) * c.width + x] =
            BYTE(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + size_t(y) * rect.Pitch)[x] >> 24);
    pTexture->UnlockRect(0);
  }
  pTexture->Release();
  return c;
}

// Where only leaves of cards seen nearly edge-on lie (true), from the crowns' own triangles
// rasterised on the CPU with their texture's cut-out (perspective-correct texture coordinates,
// the materials' alpha reference): the pixels that such a card's leaves alone can draw. A pixel
// that another card covers only with the transparent part of its texture counts too, as the
// picture shows a streak there.
std::vector<bool> GrazingOnly(const std::vector<Leaves*>& crowns, const std::vector<const Cutout*>& cutouts,
                              const Camera* pCamera) {
  const int w = kPictureWidth, h = kPictureHeight;
  std::vector<bool> grazing(size_t(w) * h, false), other(size_t(w) * h, false);
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &pCamera->m_View);
  const D3DXVECTOR3 eye(inverse._41, inverse._42, inverse._43);
  const D3DXMATRIX viewProjection = pCamera->m_View * pCamera->m_Projection;
  for (size_t c = 0; c < crowns.size(); ++c) {
    const Leaves* pLeaves = crowns[c];
    const Cutout& cutout = *cutouts[c];
    for (const Mesh* pMesh : pLeaves->m_pObject->m_Meshes) {
      const BYTE* pVertices = pMesh->m_pVertexData->data();
      const std::vector<WORD>& indices = *pMesh->m_pIndexData;
      const int alphaRef = pMesh->GetMaterial() ? pMesh->GetMaterial()->m_nAlphaRef : 0;
      for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        D3DXVECTOR3 world[3];
        float sx[3], sy[3], iw[3], uw[3], vw[3];
        bool front = true;
        for (int k = 0; k < 3; ++k) {
          const BYTE* pVertex = pVertices + size_t(indices[t + k]) * pMesh->m_uVertexSize;
          const D3DXVECTOR3* pLocal = reinterpret_cast<const D3DXVECTOR3*>(pVertex);
          const float* pUv = reinterpret_cast<const float*>(pVertex + kUvOffset);
          D3DXVec3TransformCoord(&world[k], pLocal, &pLeaves->m_pObject->m_WorldMatrix);
          D3DXVECTOR4 p;
          D3DXVec3Transform(&p, &world[k], &viewProjection);
          front = front && p.w > 0.1f;
          sx[k] = (p.x / p.w + 1) / 2 * w;
          sy[k] = (1 - p.y / p.w) / 2 * h;
          iw[k] = 1 / p.w;
          uw[k] = pUv[0] * iw[k];
          vw[k] = pUv[1] * iw[k];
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
            const float b0 = 1 - b1 - b2, q = b0 * iw[0] + b1 * iw[1] + b2 * iw[2];
            const float u = (b0 * uw[0] + b1 * uw[1] + b2 * uw[2]) / q, v = (b0 * vw[0] + b1 * vw[1] + b2 * vw[2]) / q;
            if (cutout.At(u, v) <= alphaRef) continue;  // the alpha test passes above the reference
            const size_t i = size_t(y) * w + x;
            (f < kGrazing ? grazing : other)[i] = true;
          }
      }
    }
  }
  for (size_t i = 0; i < grazing.size(); ++i) grazing[i] = grazing[i] && !other[i];
  // Inside such a region only: its rim pixel is within the sway of the leaves and the filtering
  // of their texture from the cards beside it.
  std::vector<bool> inside(grazing.size(), false);
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const size_t i = size_t(y) * w + x;
      inside[i] = grazing[i] && grazing[i - 1] && grazing[i + 1] && grazing[i - w] && grazing[i + w];
    }
  return inside;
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
  // The leaves' cut-outs, by their materials' textures.
  const std::map<std::string, std::string> textures = {{"Leaves_tree", "foliage.dds"}, {"Leaves_dark", "foliage_dark.dds"}};
  std::map<std::string, Cutout> loaded;
  std::vector<const Cutout*> cutouts;
  for (Leaves* pLeaves : crowns) {
    ASSERT_EQ(pLeaves->m_pObject->m_Meshes.size(), 1u);
    const Mesh* pMesh = pLeaves->m_pObject->m_Meshes[0];
    ASSERT_EQ(pMesh->m_uVertexSize, kVertexSize);
    ASSERT_TRUE(pMesh->GetMaterial());
    const auto it = textures.find(pMesh->GetMaterial()->GetName());
    ASSERT_NE(it, textures.end()) << pMesh->GetMaterial()->GetName();
    if (!loaded.count(it->second)) loaded[it->second] = LoadCutout(m_pDevice, it->second);
    ASSERT_GT(loaded[it->second].width, 0u) << it->second;
    cutouts.push_back(&loaded[it->second]);
  }
  view.scene.m_pRoot->UpdateHierarchy();
  int crownPixels = 0;
  // The crown pixels drawn from a shot where only cards seen nearly edge-on lie.
  auto streaksFrom = [&](const char* shot, bool keep) {
    Camera* pCamera = view.scene.FindCamera(shot);
    EXPECT_NE(pCamera, nullptr);
    if (!pCamera) return 0;
    view.Look(pCamera, static_cast<float>(kPictureWidth) / kPictureHeight);
    pCamera->UpdateViewMatrix();
    // The product's frame (which also sets the camera's variables the crowns' effect reads).
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearBackBuffer(kBlank);
    view.Draw();
    leaves.RenderLeavesSorted();
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
    if (keep) assetstest::SavePicture(ReadBackBuffer(), kPictureWidth, kPictureHeight, std::string("crowns-") + shot);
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
    if (keep)
      for (DWORD c : picture) crownPixels += c != kBlank;
    const std::vector<bool> grazingOnly = GrazingOnly(crowns, cutouts, pCamera);
    int streaks = 0;
    std::vector<DWORD> marked = picture;
    for (size_t i = 0; i < picture.size(); ++i) {
      streaks += grazingOnly[i] && picture[i] != kBlank;
      if (grazingOnly[i]) marked[i] = picture[i] != kBlank ? 0xFFFF0000 : 0xFF0000FF;
    }
    // Where only such cards lie: red where the crowns drew, blue where they did not.
    if (keep) assetstest::SavePicture(marked, kPictureWidth, kPictureHeight, std::string("crowns-edge-on-") + shot);
    return streaks;
  };
  for (const char* shot : kShots) {
    SCOPED_TRACE(shot);
    // A few lone pixels at such a region's edge are the leaves' sway; a streak or a strand is tens.
    EXPECT_LE(streaksFrom(shot, true), 8) << "crown pixels drawn where only cards seen nearly edge-on lie";
  }
  EXPECT_GT(crownPixels, 100000) << "the crowns are drawn";
  // The probe's measure is the viewer's, not the tuning's: crowns that drop only the cards seen
  // within a quarter of edge-on show streaks there.
  for (Leaves* pLeaves : crowns) {
    pLeaves->m_fEdgeOnFacing = 0.25f;
    pLeaves->m_fEdgeOnFadeWidth = 0.05f;
  }
  int loose = 0;
  for (const char* shot : kShots) loose += streaksFrom(shot, false);
  EXPECT_GT(loose, 8 * 8) << "a looser tuning is caught";
}

}  // namespace
