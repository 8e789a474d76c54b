// Butterflies: cloned per template with materials of their own, launched one after another on
// paths inside the cylinder of the three markers, faded in and out, 30 seconds flown ahead.
#include <cmath>

#include "Butterflies.h"
#include "Scene/HeadRotationModifier.h"
#include "Scene/Material.h"
#include "SceneFeatures/SceneFeatureFixture.h"
#include "Utils/CLogFile.h"
#include "Windows/WinCrt.h"

namespace hmtest {
namespace {

// Flies butterflies cloned from a template pack inside an area marked in the main scene, and
// checks their number, paths, opacity and picture. Tuning values are set first, then MainPack
// loads the scene and ButterflyPack writes the template file; both must come before Init, which
// reads them. After that a test sets the feature's clock by hand and calls UpdateButterflies, or
// changes a key and calls ApplyButterflySettings. Each group keeps its flying butterflies at the
// front of its list.
const D3DXVECTOR3 kCentre(1, -1, 2);
// The height marker stands half the height above the centre, so the cylinder is 2 * 0.5 = 1 high,
// from z 1.5 to 2.5.
const float kRadius = 4, kHalfHeight = 0.5f;

class ButterfliesTest : public SceneFeatureTest {
 protected:
  void SetUp() override {
    SceneFeatureTest::SetUp();
    // A fixed seed makes the random speeds and paths the same on every run.
    crt_srand(11);
    // The shipped values, except the scale (the test bodies are small already) and no trembling.
    const std::pair<const char*, float> values[] = {
        {"Butterflies.Scale", 0.2f},          {"Butterflies.Number", 2},
        {"Butterflies.Strength.x", 0},        {"Butterflies.Strength.y", 0},
        {"Butterflies.Strength.z", 0},        {"Butterflies.Speed.From", 1.1f},
        {"Butterflies.Speed.To", 2.5f},       {"Butterflies.TimeNext.From", 1},
        {"Butterflies.TimeNext.To", 1},       {"Butterflies.AnimationSpeed.From", 3},
        {"Butterflies.AnimationSpeed.To", 5}, {"Butterflies.TransparentTime", 1}};
    // These keys must exist before InitButterflies so that it finds them. TimeNext has equal ends,
    // which fixes the wait between launches at one second.
    for (const auto& [name, value] : values) m_Tuning.Get(name, value);
  }

  // The main pack with the area markers (unless left out) and a top-down camera.
  void MainPack(bool markers = true) {
    ScenePack::Scene pack = ColouredPack({{"Grass", 0xFF206020}});
    if (markers) {
      const std::pair<const char*, D3DXVECTOR3> marks[] = {
          {"Butterflyarea_center01", kCentre},
          {"Butterflyarea_height01", kCentre + D3DXVECTOR3(0, 0, kHalfHeight)},
          {"Butterflyarea_radius01", kCentre + D3DXVECTOR3(0, kRadius, 0)}};
      // Markers only give positions, so the quad's mesh is taken away and nothing of them is
      // drawn.
      for (const auto& [name, p] : marks)
        AddQuadObject(&pack, name, "", "", Translation(p.x, p.y, p.z))->clear_meshframe();
    }
    D3DXMATRIX projection;
    // A view of 16 x 10 units on a 320 x 200 picture gives 20 pixels per unit, which the picture
    // test uses to turn pixels back into world points.
    D3DXMatrixOrthoLH(&projection, 16, 10, 0.5f, 50);
    AddCamera(&pack, "CameraTop", Translation(0, 0, 20), projection);
    Load(pack, "Main.SSS");
    m_pScene->m_pActiveCamera = m_pScene->FindCamera("CameraTop");
  }
  // Two templates far outside the view whose bodies share one material; the second template
  // has no body when asked.
  void ButterflyPack(bool secondBody = true) {
    ScenePack::Scene pack = ColouredPack({{"Wing", 0xFFFFFFFF}});
    AddQuadObject(&pack, "Dummy_butterfly01", "", "", Translation(100, 0, 0))->clear_meshframe();
    // The body hangs under its dummy as a child; a clone copies the pair, and FactorOf later reads
    // the body as the dummy's first child.
    AddQuadObject(&pack, "Butterfly01", "Dummy_butterfly01", "Wing");
    AddQuadObject(&pack, "Dummy_butterfly02", "", "", Translation(100, 5, 0))->clear_meshframe();
    if (secondBody) AddQuadObject(&pack, "Butterfly02", "Dummy_butterfly02", "Wing");
    WritePack(pack, "Butterflies.SSS");
  }

  Butterflies& Init(const std::vector<CameraAwareTargetedHeadRotationModifier*>& heads = {}) {
    m_Butterflies.InitButterflies(m_pScene.get(), &m_Tuning, "Butterflies.SSS", nullptr, heads);
    return m_Butterflies;
  }

  static BYTE FactorOf(Object* pButterfly) {
    // The butterfly must have a child, and the first one must be the body with a mesh: front() of
    // an empty list is undefined and the cast is not checked.
    GeomObject* pBody = static_cast<GeomObject*>(pButterfly->m_Children.front());
    return pBody->GetMesh(0)->GetMaterial()->m_Effect.m_DiffuseMap.GetFactor();
  }

  Butterflies m_Butterflies;
};

TEST(ButterflyOpacity, FadesInAndOut) {
  struct {
    // Time in flight, length of the flight and fade time. Below f the fade-in t / f holds even
    // where the fade-out would be lower: 0.9 of 1.5 gives 0.9, not 0.6. Later the fade-out counts:
    // 1.2 of 1.5 gives 0.3.
    float t, D, f, expected;
  } cases[] = {
      {0, 10, 1, 0},         {0.5f, 10, 1, 0.5f}, {1, 10, 1, 1},
      {5, 10, 1, 1},         {9.5f, 10, 1, 0.5f}, {10, 10, 1, 0},
      {12, 10, 1, 0},        {1.5f, 1.5f, 1, 0},  {1.2f, 1.5f, 1, 0.3f},  // short: jumps down
      {0.9f, 1.5f, 1, 0.9f}, {0, 10, 0, 1},       {10, 10, 0, 0},
      {3, 10, -1, 1},        {0.5f, 0.4f, 1, 0},  // a flight shorter than the fade ends invisible
  };
  // The end of the flight goes before the fade-in: 0.5 in a flight of 0.4 gives 0, not 0.5. A fade
  // time of zero or less means full opacity until the end.
  for (const auto& c : cases)
    EXPECT_NEAR(ButterflyGroup::Opacity(c.t, c.D, c.f), c.expected, 1e-5f) << c.t << " " << c.D << " " << c.f;
}

TEST_F(ButterfliesTest, ClonesPerTemplateWithTheirOwnMaterialsAndBothFlyAfterThePreRoll) {
  MainPack();
  ButterflyPack();
  Object head("Head01");
  CameraAwareTargetedHeadRotationModifier look(&head);
  Butterflies& b = Init({&look});
  ASSERT_EQ(b.m_Dummies.size(), 2u);
  ASSERT_EQ(b.m_Groups.size(), 2u);
  std::set<Material*> materials;
  for (auto& pGroup : b.m_Groups) {
    ButterflyGroup& group = *pGroup;
    ASSERT_EQ(group.m_Butterflies.size(), 2u);
    // With launches one second apart, the 30 seconds flown ahead are enough to start both.
    EXPECT_EQ(group.m_Flights.size(), 2u) << "both in flight after loading";
    EXPECT_FLOAT_EQ(group.m_fAreaRadius, kRadius);
    EXPECT_FLOAT_EQ(group.m_fAreaHeight, 2 * kHalfHeight);
    for (GeomObject* pWings : group.m_WingMeshes) {
      EXPECT_EQ(pWings->m_Modifiers.size(), 1u) << "its trembling";
      EXPECT_TRUE(pWings->m_bAmbientEnabled);
      materials.insert(pWings->GetMesh(0)->GetMaterial());
    }
  }
  // The set keeps distinct materials: two templates with two butterflies each give four, though
  // the pack holds a single Wing material.
  EXPECT_EQ(materials.size(), 4u) << "two templates with one body material still fade apart";
  // A clone is named after its template plus a two-digit number, counted from 01, and its body
  // likewise.
  EXPECT_NE(m_pScene->FindObject("Dummy_butterfly01_02"), nullptr);
  EXPECT_NE(m_pScene->FindObject("Butterfly02_01"), nullptr);
  EXPECT_EQ(look.m_Groups[2].GetCount(), 4u) << "every butterfly is a low-priority look target";

  // Raising the number makes more at once; lowering it keeps them.
  EXPECT_TRUE(m_Tuning.SetValue("Butterflies.Number", 0, 3));
  // The new number takes effect when the settings are applied.
  b.ApplyButterflySettings();
  EXPECT_EQ(b.m_Groups[0]->m_Butterflies.size(), 3u);
  EXPECT_TRUE(m_Tuning.SetValue("Butterflies.Number", 0, 1));
  b.ApplyButterflySettings();
  // Lowering the number removes no bodies; only m_nNumber drops.
  EXPECT_EQ(b.m_Groups[0]->m_Butterflies.size(), 3u);
  EXPECT_EQ(b.m_Groups[0]->m_nNumber, 1);
}

// The number clones that many bodies: it counts whole butterflies from none to the limit.
TEST_F(ButterfliesTest, TheNumberIsBoundedWhereItSizesTheGroups) {
  MainPack();
  ButterflyPack();
  Butterflies& b = Init();
  // The order of the cases matters because a group never shrinks: it starts with 2 butterflies,
  // keeps them at number 0, and grows to 3 and then to the limit. Fractions are cut off, so 3.7
  // gives 3.
  const struct {
    float value;
    int number;
    size_t made;
  } cases[] = {{-3, 0, 2}, {NAN, 0, 2}, {3.7f, 3, 3}, {1e10f, Butterflies::kMaxPerGroup, Butterflies::kMaxPerGroup},
               {INFINITY, Butterflies::kMaxPerGroup, Butterflies::kMaxPerGroup}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    *m_Tuning.Get("Butterflies.Number") = c.value;
    b.ApplyButterflySettings();
    EXPECT_EQ(b.m_Groups[0]->m_nNumber, c.number);
    EXPECT_EQ(b.m_Groups[0]->m_Butterflies.size(), c.made);
  }
}

TEST_F(ButterfliesTest, TheyFlyInsideTheCylinderAndFadeWithTheirFlight) {
  MainPack();
  ButterflyPack();
  Butterflies& b = Init();
  // Times go on from the clock's reading after loading, as the flights already under way have
  // start times before it.
  float now = float(b.m_Clock.GetTime());
  int seen = 0;
  for (int frame = 0; frame < 200; ++frame) {
    now += 0.25f;
    b.m_Clock.SetTime(now);
    b.UpdateButterflies();
    for (auto& pGroup : b.m_Groups) {
      // Flight i belongs to butterfly i, so the butterflies past the last flight are the waiting
      // ones.
      for (size_t i = 0; i < pGroup->m_Flights.size(); ++i) {
        Object* pButterfly = pGroup->m_Butterflies[i];
        CButterflyPath& path = *pGroup->m_Flights[i].first;
        // The flight pair holds the path and its start time.
        const float t = now - pGroup->m_Flights[i].second;
        const D3DXVECTOR3 p = *pButterfly->GetPosition();
        // The scale applies to the butterfly itself, before the flight matrix moves it.
        const D3DXVECTOR3& onPath = p;
        // Paths may reach a tenth beyond the area: 4.4 units from the axis, and 0.55 above or
        // below the centre.
        EXPECT_LE(std::hypot(onPath.x - kCentre.x, onPath.y - kCentre.y), kRadius + 0.1f * kRadius + 1e-3f);
        EXPECT_LE(std::fabs(onPath.z - kCentre.z), kHalfHeight + 0.05f);
        const float expected = ButterflyGroup::Opacity(t, path.GetDuration(), 1.0f);
        // The conversion to a byte cuts off the fraction: half opacity is 127.5 and gives 127. The
        // test converts in the same way, so the values can be compared exactly.
        EXPECT_EQ(FactorOf(pButterfly), BYTE(expected * 255)) << t;
        ++seen;
      }
      // Waiting butterflies were last left invisible.
      for (size_t i = pGroup->m_Flights.size(); i < pGroup->m_Butterflies.size(); ++i)
        EXPECT_EQ(FactorOf(pGroup->m_Butterflies[i]), 0);
    }
  }
  // 200 frames with two groups of two allow at most 800 sightings; without this bound the checks
  // above could pass with nothing in the air.
  EXPECT_GT(seen, 400);
}

TEST_F(ButterfliesTest, PictureTheyAppearWithinTheCylinder) {
  // SetUp has already created this key with 0.2, so Get leaves it alone and SetValue makes the
  // change.
  m_Tuning.Get("Butterflies.Scale", 1.0f);
  EXPECT_TRUE(m_Tuning.SetValue("Butterflies.Scale", 0, 1.0f));
  m_Tuning.Get("Butterflies.Number", 6.0f);
  EXPECT_TRUE(m_Tuning.SetValue("Butterflies.Number", 0, 6));
  MainPack();
  ButterflyPack();
  Butterflies& b = Init();
  // Small bodies, so that the picture shows where their centres are.
  for (auto& pGroup : b.m_Groups)
    for (GeomObject* pWings : pGroup->m_WingMeshes) D3DXMatrixScaling(&pWings->m_LocalMatrix, 0.1f, 0.1f, 0.1f);
  float now = float(b.m_Clock.GetTime());
  int lit = 0;
  for (int frame = 0; frame < 4; ++frame) {
    now += 1.7f;
    b.m_Clock.SetTime(now);
    Clear(kBackground);
    ASSERT_EQ(m_pReal->BeginScene(), D3D_OK);
    b.UpdateButterflies();
    m_pScene->Render();
    ASSERT_EQ(m_pReal->EndScene(), D3D_OK);
    if (frame == 0) SavePicture("butterflies");
    const std::vector<DWORD> pixels = ReadBackBuffer();
    for (UINT y = 0; y < kHeight; ++y) {
      for (UINT x = 0; x < kWidth; ++x) {
        // Only the colour bytes are compared, as the alpha byte of the back buffer may differ.
        if ((pixels[y * kWidth + x] & 0xFFFFFF) == (kBackground & 0xFFFFFF)) continue;
        ++lit;
        // World point of the pixel under the 16 x 10 top-down camera.
        const float wx = (float(x) + 0.5f - 160) / 20, wy = (100 - float(y) - 0.5f) / 20;
        // Rows count downwards while y grows upwards: pixel (180, 120) is the point (1.025,
        // -1.025), next to the centre. The extra 0.3 leaves room for the size of the bodies.
        EXPECT_LE(std::hypot(wx - kCentre.x, wy - kCentre.y), kRadius * 1.1f + 0.3f) << x << "," << y;
      }
    }
  }
  EXPECT_GT(lit, 20) << "butterflies are seen";
}

TEST_F(ButterfliesTest, MissingMarkersOrBodiesAreLoggedAndNothingFlies) {
  struct {
    const char* name;
    bool markers, secondBody;
    size_t firstGroup, secondGroup;
    const char* message;
  } cases[] = {
      {"no area markers", false, true, 0, 0, "no butterfly area marker \"Butterflyarea_center01\""},
      {"a template without a body", true, false, 2, 0, "butterfly template \"Dummy_butterfly02\" has no body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_pScene.reset();
    MainPack(c.markers);
    ButterflyPack(c.secondBody);
    // The log keeps growing, so its length is noted to search only the messages of this case.
    const size_t log = g_Log.GetText().size();
    // A new object for each case is gone before the next round replaces the scene it points into.
    Butterflies butterflies;
    butterflies.InitButterflies(m_pScene.get(), &m_Tuning, "Butterflies.SSS", nullptr, {});
    // Every template gets its group even when nothing can be cloned into it. Missing markers empty
    // both groups, a missing body only its own.
    ASSERT_EQ(butterflies.m_Groups.size(), 2u);
    EXPECT_EQ(butterflies.m_Groups[0]->m_Butterflies.size(), c.firstGroup);
    EXPECT_EQ(butterflies.m_Groups[1]->m_Butterflies.size(), c.secondGroup);
    EXPECT_TRUE(butterflies.m_Groups[1]->m_Flights.empty());
    EXPECT_NE(LogSince(log).find(c.message), std::string::npos) << LogSince(log);
    // An update must also get through groups without butterflies.
    butterflies.UpdateButterflies();
  }
}

TEST_F(ButterfliesTest, APackWithoutTemplatesGivesNoGroups) {
  MainPack();
  WritePack(ColouredPack({{"Wing", 0xFFFFFFFF}}), "Butterflies.SSS");
  Object head("Head01");
  CameraAwareTargetedHeadRotationModifier look(&head);
  Butterflies& b = Init({&look});
  EXPECT_TRUE(b.m_Groups.empty());
  b.UpdateButterflies();
  // With no template there is nothing for the head to look at, so its low-priority group stays
  // empty.
  EXPECT_EQ(look.m_Groups[2].GetCount(), 0u);
}

}  // namespace
}  // namespace hmtest
