// The product scene as the renderer draws it (every pass, testing mode's clock and seeds), in a
// still frame of a close shot: the units' depth shadows darken the grass beside them. With
// HM_PICTURES_DIR set the pictures and the landscape group's depth target are written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "AssetsTestSupport.h"
#include "CHollowmere.h"
#include "DepthShadows.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "LeafGroups.h"
#include "Leaves.h"
#include "LeavesManager.h"
#include "ShallowWater.h"
#include "Scene/Scene.h"
#include "Scripting/CUnit.h"
#include "Scripting/CUnitLayer.h"
#include "Scripting/UnitManager.h"
#include "Utils/TuningControl.h"

namespace {

float Luminance(uint32_t c) {
  return 0.299f * float((c >> 16) & 255) + 0.587f * float((c >> 8) & 255) + 0.114f * float(c & 255);
}

float HalfToFloat(uint16_t h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const float v = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(m | 1024), e - 25);
  return (h & 0x8000) ? -v : v;
}

class ProductFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::PrepareRendererProcess();
    app_ = std::make_unique<CHollowmere>("\"Hollowmere 3D Screensaver.exe\" /TESTINGMODE=1,0,0");
    ASSERT_TRUE(SUCCEEDED(app_->Create(GetModuleHandleA(nullptr))) && app_->m_pd3dDevice);
    app_->m_pGlobalTimer->SetSpeed(0.04f);  // testing mode's 25 frames a scene second
  }
  void TearDown() override {
    if (app_) app_->Cleanup3DEnvironment();
    app_.reset();
  }

  bool Frame() { return SUCCEEDED(app_->Render3DEnvironment()) && app_->LastFrameRendered(); }

  // The shots as the testing mode plays them from 50 s on, to the named one, then a still frame.
  void StillFrameOf(const std::string& shot) {
    app_->m_pGlobalTimer->SetSpeed(0.04f);
    app_->m_pGlobalTimer->SetTime(50.0f);
    for (int change = 0; change < 12; ++change) {
      if (change > 0) app_->m_CameraControl.m_ShotTimer.SetTime(app_->m_CameraControl.m_fCycleTime + 1.0f);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(Frame());
      if (app_->GetActiveCamera() && app_->GetActiveCamera()->GetName() == shot) break;
    }
    ASSERT_EQ(app_->GetActiveCamera()->GetName(), shot);
    app_->m_pGlobalTimer->SetSpeed(0.0f);
    ASSERT_TRUE(Frame());
  }

  std::vector<uint32_t> ReadSurface(IDirect3DSurface9* pSurface, UINT* pWidth = nullptr, UINT* pHeight = nullptr) {
    IDirect3DDevice9* d = app_->m_pd3dDevice;
    D3DSURFACE_DESC desc;
    EXPECT_EQ(pSurface->GetDesc(&desc), D3D_OK);
    if (pWidth) *pWidth = desc.Width;
    if (pHeight) *pHeight = desc.Height;
    std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
    IDirect3DSurface9* pSys = nullptr;
    EXPECT_EQ(d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &pSys, nullptr),
              D3D_OK);
    if (!pSys) return pixels;
    EXPECT_EQ(d->GetRenderTargetData(pSurface, pSys), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(pSys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, desc.Width * 4);
    pSys->UnlockRect();
    pSys->Release();
    return pixels;
  }
  std::vector<uint32_t> BackBuffer() {
    IDirect3DSurface9* pRT = nullptr;
    EXPECT_EQ(app_->m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pRT), D3D_OK);
    if (!pRT) return {};
    std::vector<uint32_t> pixels = ReadSurface(pRT, &width_, &height_);
    pRT->Release();
    return pixels;
  }
  // The depth target of a shadow group as a grey picture (near black, far or empty white).
  void SaveDepth(DepthShadowGroup& group, const std::string& name) {
    IDirect3DTexture9* pTexture = group.m_DepthTarget.GetTexture();
    if (!pTexture) return;
    IDirect3DSurface9* pLevel = nullptr;
    pTexture->GetSurfaceLevel(0, &pLevel);
    UINT w = 0, h = 0;
    std::vector<uint32_t> raw = ReadSurface(pLevel, &w, &h);
    pLevel->Release();
    std::vector<uint32_t> grey(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      const float v = HalfToFloat(uint16_t(raw[i] & 0xFFFF));  // the red channel
      const int g = int(std::max(0.0f, std::min(1.0f, v)) * 255);
      grey[i] = 0xFF000000u | uint32_t(g * 0x10101);
    }
    assetstest::SavePicture(grey, w, h, name);
  }

  std::unique_ptr<CHollowmere> app_;
  UINT width_ = 0, height_ = 0;
};

// The close shot over the bench: the dog sits in front of it, the couple on it, a child walks on
// the lawn before it. The still frame is drawn with the shipped shadow colours and again with
// both groups' colours at 1 (no darkening): about each unit's feet the grass its shadow covers
// (the pixels the white colour brightens) is clearly darker than the lit grass beside it.
TEST_F(ProductFrame, TheUnitsShadowsAreDarkerPatchesOnTheGrassBesideThemInTheCloseShot) {
  ASSERT_NE(app_->m_pDepthShadows, nullptr) << "depth shadows are on at the default tuning";
  const std::string shot = "Camera01_r_0_01";
  StillFrameOf(shot);
  if (HasFatalFailure()) return;
  // The shot starts at a random point of its path (one more random number drawn anywhere before
  // moves it): the still frame is taken near its end, where the dog's shadow falls beside it, not
  // behind it as seen from the first half of the path.
  Camera* pShot = app_->GetActiveCamera();
  pShot->StartMatrixAnimation(unsigned(pShot->m_nAnimTimeStart), unsigned(pShot->m_nAnimTimeEnd),
                              0.98f * float(pShot->m_nAnimTimeEnd - pShot->m_nAnimTimeStart), 0.0f, -1, true,
                              false);
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(Frame());
  const std::vector<uint32_t> shipped = BackBuffer();
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(BackBuffer() == shipped) << "the frame stands still";
  TuningControl& tuning = app_->m_Tuning;
  for (const char* group : {"DepthShadows.Landscape.", "DepthShadows.Units."})
    for (const char* key : {"ShadowColor.r", "ShadowColor.g", "ShadowColor.b"}) {
      *tuning.Get(std::string(group) + key) = 1.0f;
      tuning.UpdateParameterLinks(std::string(group) + key);
    }
  ASSERT_TRUE(Frame());
  const std::vector<uint32_t> unshadowed = BackBuffer();
  assetstest::SavePicture(shipped, width_, height_, "unit-shadows-" + shot);
  assetstest::SavePicture(unshadowed, width_, height_, "unit-shadows-" + shot + "-colour-1");
  SaveDepth(app_->m_pDepthShadows->m_Landscape, "unit-shadows-landscape-depth");

  std::map<std::string, D3DXVECTOR3> at;
  UnitManager* pManager = CUnitLayer::Manager(*app_->m_pUnitController);
  ASSERT_NE(pManager, nullptr);
  for (CUnit* pUnit : pManager->m_Units) at[pUnit->m_Name] = pUnit->m_Position;
  const Camera* pCamera = app_->m_pMainScene->m_pActiveCamera;
  const D3DXMATRIX viewProjection = pCamera->m_View * pCamera->m_Projection;
  const float focal = float(height_) / 2 / std::tan(pCamera->m_fFieldOfView / 2);
  const struct Case {
    const char* what;
    std::vector<const char*> units;  // one, or a pair that stands for its middle
    bool pair;
    float radius;  // metres about the feet: the shadow and the grass beside it
    int pixels;    // that the shadow and the lit grass each cover at least
  } cases[] = {{"the dog", {"Dog_sit"}, false, 1.2f, 300},
               {"the couple", {"Father_sit", "Mother_sit"}, true, 2.0f, 300},
               {"a walker", {"Daughter", "Son"}, false, 2.0f, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D3DXVECTOR4 h(0, 0, 0, 1e9f);
    if (c.pair) {
      ASSERT_TRUE(at.count(c.units[0]) && at.count(c.units[1]));
      const D3DXVECTOR3 middle = (at[c.units[0]] + at[c.units[1]]) / 2;
      D3DXVec3Transform(&h, &middle, &viewProjection);
    } else {
      for (const char* name : c.units) {
        if (!at.count(name)) continue;
        D3DXVECTOR4 seen;
        D3DXVec3Transform(&seen, &at[name], &viewProjection);
        if (seen.w > 0 && std::fabs(seen.x / seen.w) < 1 && std::fabs(seen.y / seen.w) < 1 && seen.w < h.w) h = seen;
      }
    }
    ASSERT_GT(h.w, 0.0f);
    ASSERT_LT(h.w, 40.0f) << "in the picture";
    const float x = (h.x / h.w + 1) / 2 * float(width_), y = (1 - h.y / h.w) / 2 * float(height_);
    const float r = c.radius * focal / h.w;
    double shade = 0, grass = 0;
    int inShadow = 0, beside = 0;
    for (int py = std::max(0, int(y - r)); py < std::min(int(height_), int(y + r)); ++py)
      for (int px = std::max(0, int(x - r)); px < std::min(int(width_), int(x + r)); ++px) {
        if ((float(px) - x) * (float(px) - x) + (float(py) - y) * (float(py) - y) > r * r) continue;
        const uint32_t lit = unshadowed[size_t(py) * width_ + size_t(px)];
        const uint32_t seen = shipped[size_t(py) * width_ + size_t(px)];
        const float g = float((lit >> 8) & 255);
        if (!(g > 1.15f * float((lit >> 16) & 255) && g > 1.15f * float(lit & 255))) continue;  // grass only
        if (Luminance(seen) < 0.85f * Luminance(lit)) {
          shade += Luminance(seen);
          ++inShadow;
        } else if (Luminance(seen) > 0.97f * Luminance(lit)) {
          grass += Luminance(seen);
          ++beside;
        }
      }
    std::printf("%s at %.0f, %.0f (%.1f m away): its shadow %d pixels of luminance %.1f, the lit grass beside it %d of %.1f\n",
                c.what, x, y, h.w, inShadow, inShadow ? shade / inShadow : 0.0, beside, beside ? grass / beside : 0.0);
    ASSERT_GE(inShadow, c.pixels) << "its shadow shows on the grass";
    ASSERT_GE(beside, c.pixels);
    EXPECT_LT(shade / inShadow, 0.75 * grass / beside) << "a clearly darker patch";
  }
}
// The pond mirrors the tree crowns at its edge (drawn by the leaves pass, not by the scene's own):
// in the head-on shot over the pond and in the shot past the big tree, hiding the crowns changes
// a clear share of the reflection that the water shows.
TEST_F(ProductFrame, ThePondMirrorsTheTreeCrownsAtItsEdge) {
  for (const char* shot : {"Camera02_r_0_01", "Camera01_r_0_02"}) {
    SCOPED_TRACE(shot);
    StillFrameOf(shot);
    if (HasFatalFailure()) return;
    ASSERT_NE(app_->m_pShallowWater, nullptr);
    auto reflection = [this] {
      IDirect3DTexture9* pTexture = app_->m_pShallowWater->m_ReflectionTarget.GetTexture();
      EXPECT_NE(pTexture, nullptr);
      if (!pTexture) return std::vector<uint32_t>();
      IDirect3DSurface9* pLevel = nullptr;
      pTexture->GetSurfaceLevel(0, &pLevel);
      std::vector<uint32_t> texels = ReadSurface(pLevel);
      pLevel->Release();
      return texels;
    };
    ASSERT_TRUE(Frame());
    const std::vector<uint32_t> withCrowns = reflection(), shown = BackBuffer();
    std::vector<GeomObject*> crowns;
    ASSERT_TRUE(app_->m_pLeafGroups && app_->m_pLeafGroups->m_pManager);
    const std::regex crown("(BigTree|Poplar|Cupressus|Tree)_leaves0[0-9]");
    for (Leaves* pLeaves : app_->m_pLeafGroups->m_pManager->m_Leaves)
      if (std::regex_match(pLeaves->m_pObject->Object::GetName(), crown)) crowns.push_back(pLeaves->m_pObject);
    ASSERT_GE(crowns.size(), 4u);
    for (GeomObject* pCrown : crowns) pCrown->SetVisible(false, true);
    ASSERT_TRUE(Frame());
    const std::vector<uint32_t> withoutCrowns = reflection(), bare = BackBuffer();
    for (GeomObject* pCrown : crowns) pCrown->SetVisible(true, true);
    assetstest::SavePicture(shown, width_, height_, std::string("crowns-") + shot);
    assetstest::SavePicture(bare, width_, height_, std::string("crowns-") + shot + "-hidden");
    ASSERT_EQ(withCrowns.size(), withoutCrowns.size());
    size_t changed = 0;
    for (size_t i = 0; i < withCrowns.size(); ++i)
      changed += std::fabs(Luminance(withCrowns[i]) - Luminance(withoutCrowns[i])) > 8;
    size_t changedInPicture = 0;
    for (size_t i = 0; i < shown.size(); ++i) changedInPicture += std::fabs(Luminance(shown[i]) - Luminance(bare[i])) > 8;
    std::printf("%s: the crowns make %.1f%% of the reflection texture and %.1f%% of the picture\n", shot,
                100.0 * double(changed) / double(withCrowns.size()), 100.0 * double(changedInPicture) / double(shown.size()));
    EXPECT_GT(double(changed), 0.02 * double(withCrowns.size())) << "the crowns are mirrored";
  }
}

}  // namespace
