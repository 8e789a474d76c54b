// Boats: which objects rock, the shared frequencies and strengths, each boat's own seed, and
// the water-clip shapes that write depth only.
#include "Boats.h"
#include "SceneFeatures/SceneFeatureFixture.h"

namespace hmtest {
namespace {

// Loads scenes of named quads and lets InitBoat decide by name which objects rock and which only
// clip the water. Each rocking boat gets a noise rotation and a noise translation, held in two
// lists with matching indices. Frequencies and strengths come from tuning keys shared by all
// boats, the seed from a key that ends in the boat's name. Keys set before InitBoat act as
// starting values, and later changes through SetValue must reach the modifiers already made.
class BoatsTest : public SceneFeatureTest {
 protected:
  Scene& Pond(const std::vector<std::string>& names) {
    ScenePack::Scene pack = ColouredPack({{"Wood", 0xFF806040}});
    float x = 0;
    // The quads stand one unit apart along x, in the order of the names given.
    for (const std::string& name : names) AddQuadObject(&pack, name, "", "Wood", Translation(x++, 0, -5));
    return Load(pack);
  }

  // The noise of a modifier with all three clocks at time t.
  template <typename Noise>
  static D3DXVECTOR3 ValueAt(Noise& noise, float t) {
    noise.m_Phase[0] = FLT_MIN;  // the seed is taken again
    // With all clocks set to the same t, boats can be compared at one moment, however much time
    // has passed since they were made.
    noise.m_XClock.SetTime(t);
    noise.m_YClock.SetTime(t);
    noise.m_ZClock.SetTime(t);
    return noise.GetValue();
  }
};

TEST_F(BoatsTest, ABoatIsBoatAndDigitsAndNothingElse) {
  Scene& scene = Pond({"Boat01", "Boat2", "Boat", "BoatA", "Boat01_sail", "MyBoat01", "Boat123"});
  Boats boats;
  boats.InitBoat(&scene, &m_Tuning);
  ASSERT_EQ(boats.m_Rotations.size(), 3u);
  ASSERT_EQ(boats.m_Translations.size(), 3u);
  // Names compare character by character, so Boat123 comes before Boat2. The index i below relies
  // on this order in both lists.
  const char* rocking[] = {"Boat01", "Boat123", "Boat2"};  // the scene's name order
  for (size_t i = 0; i < 3; ++i) {
    GeomObject* pBoat = scene.GetGeomObject(rocking[i]);
    ASSERT_NE(pBoat, nullptr);
    ASSERT_EQ(pBoat->m_Modifiers.size(), 2u) << rocking[i];
    EXPECT_EQ(pBoat->m_Modifiers[0], boats.m_Rotations[i].get());
    EXPECT_EQ(pBoat->m_Modifiers[1], boats.m_Translations[i].get());
    EXPECT_TRUE(m_Tuning.HasValue(std::string("Boat.NoiseRotation.Seed.") + rocking[i]));
    EXPECT_TRUE(m_Tuning.HasValue(std::string("Boat.NoiseTranslation.Seed.") + rocking[i]));
  }
  // Each name breaks the rule at another place: no digits, a letter instead of digits, text after
  // the digits, text before Boat.
  for (const char* still : {"Boat", "BoatA", "Boat01_sail", "MyBoat01"})
    EXPECT_TRUE(scene.GetGeomObject(still)->m_Modifiers.empty()) << still;
}

TEST_F(BoatsTest, ASceneWithoutBoatsAddsNoLink) {
  Scene& scene = Pond({"Duck01", "Boat"});
  Boats boats;
  boats.InitBoat(&scene, &m_Tuning);
  EXPECT_TRUE(boats.m_Rotations.empty());
  // The shared keys appear only once there is a boat to bind them to.
  EXPECT_FALSE(m_Tuning.HasValue("Boat.NoiseRotation.Frequency.x"));
}

TEST_F(BoatsTest, SharedFrequenciesAndStrengthsOwnSeeds) {
  // Get with a default creates a missing key, so these values are in place before InitBoat binds
  // the modifiers.
  m_Tuning.Get("Boat.NoiseRotation.Frequency.x", 0.3f);
  m_Tuning.Get("Boat.NoiseRotation.Frequency.y", 0.3f);
  m_Tuning.Get("Boat.NoiseRotation.Frequency.z", 0.3f);
  m_Tuning.Get("Boat.NoiseRotation.Strength.x", 0.02f);
  m_Tuning.Get("Boat.NoiseRotation.Strength.y", 0.0f);
  m_Tuning.Get("Boat.NoiseRotation.Strength.z", 0.02f);
  m_Tuning.Get("Boat.NoiseTranslation.Strength.x", 0.001f);
  m_Tuning.Get("Boat.NoiseRotation.Seed.Boat01", 1.0f);
  m_Tuning.Get("Boat.NoiseRotation.Seed.Boat02", 1.0f);
  m_Tuning.Get("Boat.NoiseRotation.Seed.Boat03", 7.5f);
  Scene& scene = Pond({"Boat01", "Boat02", "Boat03"});
  Boats boats;
  boats.InitBoat(&scene, &m_Tuning);
  ASSERT_EQ(boats.m_Rotations.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    CNoiseRotation& r = *boats.m_Rotations[i];
    // The frequency is carried as the speed of the axis clock.
    EXPECT_NEAR(r.m_XClock.GetSpeed(), 0.3, 1e-6);
    EXPECT_FLOAT_EQ(r.m_Amplitude[0], 0.02f);
    EXPECT_TRUE(r.m_bEnabled[0]);
    EXPECT_FALSE(r.m_bEnabled[1]) << "strength 0 leaves the axis off";
    EXPECT_TRUE(boats.m_RotationStrengthsSet[i]);
    EXPECT_TRUE(boats.m_Translations[i]->m_bEnabled[0]);
    // No z strength was given for the translation, and that axis stays off.
    EXPECT_FALSE(boats.m_Translations[i]->m_bEnabled[2]);
  }
  // One seed key fills more than one axis: slot 1 is read here and slot 0 after the change below.
  const float seeds[] = {1.0f, 1.0f, 7.5f};
  for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(boats.m_Rotations[i]->m_PhaseSeed[1], seeds[i]);

  // Motion from the seeds: equal seeds rock alike, another seed rocks otherwise.
  const float t = 2.37f;
  const D3DXVECTOR3 a = ValueAt(*boats.m_Rotations[0], t), b = ValueAt(*boats.m_Rotations[1], t),
                    c = ValueAt(*boats.m_Rotations[2], t);
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
  // The y axis is off, so only x and z can differ. Their differences are summed because one axis
  // alone might come close by chance.
  EXPECT_GT(std::fabs(a.x - c.x) + std::fabs(a.z - c.z), 1e-3f);
  // The strength bounds the swing: at 0.02 the value stays between -0.02 and 0.02.
  EXPECT_LE(std::fabs(a.x), 0.02f + 1e-5f);

  // One frequency key changes every boat; one seed key changes its boat only.
  EXPECT_TRUE(m_Tuning.SetValue("Boat.NoiseRotation.Frequency.y", 0, 0.9f));
  for (auto& r : boats.m_Rotations) EXPECT_NEAR(r->m_YClock.GetSpeed(), 0.9, 1e-6);
  EXPECT_TRUE(m_Tuning.SetValue("Boat.NoiseRotation.Seed.Boat01", 0, 3.0f));
  EXPECT_FLOAT_EQ(boats.m_Rotations[0]->m_PhaseSeed[0], 3.0f);
  EXPECT_FLOAT_EQ(boats.m_Rotations[1]->m_PhaseSeed[0], 1.0f);
  // Raising a strength switches its axis on; setting it back to 0 stops the motion, not the axis.
  EXPECT_TRUE(m_Tuning.SetValue("Boat.NoiseRotation.Strength.y", 0, 0.05f));
  EXPECT_TRUE(boats.m_Rotations[2]->m_bEnabled[1]);
  EXPECT_TRUE(m_Tuning.SetValue("Boat.NoiseRotation.Strength.y", 0, 0.0f));
  EXPECT_TRUE(boats.m_Rotations[2]->m_bEnabled[1]);
  EXPECT_FLOAT_EQ(ValueAt(*boats.m_Rotations[2], t).y, 0.0f);

  // The boats rock on the hierarchy update.
  GeomObject* pBoat = scene.GetGeomObject("Boat03");
  scene.m_pRoot->UpdateHierarchy();
  // After the update a rocking boat must not count as static.
  EXPECT_FALSE(pBoat->m_bStatic);
}

TEST_F(BoatsTest, WaterClipShapesWriteDepthOnly) {
  Scene& scene = Pond({"Boat01_waterclip", "Hull_waterclip_02", "Waterclip"});
  Boats boats;
  boats.InitBoat(&scene, &m_Tuning);
  for (const char* name : {"Boat01_waterclip", "Hull_waterclip_02"}) {
    GeomObject* pClip = scene.GetGeomObject(name);
    EXPECT_TRUE(pClip->m_AlphaBlend.m_bEnabled && pClip->m_AlphaBlend.m_Value) << name;
    EXPECT_TRUE(pClip->m_SrcBlend.m_bEnabled);
    // Source times zero plus destination times one leaves the colour behind the shape as it was,
    // so drawing it can change only the depth. Without culling both sides of the shape do this.
    EXPECT_EQ(pClip->m_SrcBlend.m_Value, DWORD(D3DBLEND_ZERO));
    EXPECT_EQ(pClip->m_DestBlend.m_Value, DWORD(D3DBLEND_ONE));
    EXPECT_EQ(pClip->GetMesh(0)->m_dwCullMode, DWORD(D3DCULL_NONE));
  }
  // The mark may end a name or stand inside it, but the bare word is not one and its blending is
  // left alone.
  EXPECT_FALSE(scene.GetGeomObject("Waterclip")->m_AlphaBlend.m_bEnabled);
}

}  // namespace
}  // namespace hmtest
