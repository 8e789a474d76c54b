// Lights from pack records, the light system's hand-over of up to eight lights to the device
// slots and the cache, and the lights' tuning keys.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CountingDevice.h"
#include "Graphics/CDeviceStateCache.h"
#include "SceneFixture.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Utils/TuningControl.h"

namespace hmtest {
namespace {

// Every parameter is set whatever the type, so the tests can see which ones a type ignores. The
// result is a copy, as `l` points into the local pack.
ScenePack::Light Record(ScenePack::Light::Type type) {
  ScenePack::Scene pack;
  ScenePack::Light* l = AddLight(&pack, "L", type, Translation(1, 2, 3));
  l->set_range(50);
  l->set_attenlinear(0.5f);
  l->set_attenquad(0.25f);
  l->set_falloff(2);
  l->set_theta(0.3f);
  l->set_phi(0.6f);
  l->add_excludedobject("Wall");
  return *l;
}

TEST(LightRecord, EachTypeTakesItsOwnParameters) {
  struct {
    ScenePack::Light::Type type;
    D3DLIGHTTYPE d3d;
    float range, attenuation, theta;
  } cases[] = {{ScenePack::Light::POINT, D3DLIGHT_POINT, 50, 0.5f, 0},
               {ScenePack::Light::SPOT, D3DLIGHT_SPOT, 50, 0.5f, 0.3f},
               {ScenePack::Light::DIRECTIONAL, D3DLIGHT_DIRECTIONAL, 0, 0, 0}};
  // The same numbers go into each record. A point light drops the cone angle, and a directional
  // light also drops range and attenuation, which end up as 0 although the record says 50 and 0.5.
  for (const auto& c : cases) {
    Light light(Record(c.type));
    EXPECT_EQ(light.m_Light.Type, c.d3d);
    EXPECT_EQ(light.m_Light.Range, c.range);
    EXPECT_EQ(light.m_fRange, c.range);
    EXPECT_EQ(light.m_Light.Attenuation1, c.attenuation);
    EXPECT_EQ(light.m_Light.Theta, c.theta);
    EXPECT_EQ(light.m_Light.Diffuse.r, 1);
    // A light starts switched off, even when it comes from a complete record.
    EXPECT_FALSE(light.m_bEnabled);
    EXPECT_EQ(light.m_ExcludedObjects, std::vector<std::string>{"Wall"});
    EXPECT_EQ(light.GetType(), 1);
  }
  ScenePack::Light spot = Record(ScenePack::Light::SPOT);
  // Without cone angles in the record, a spot light gets 0 for both and not some leftover value.
  spot.clear_theta();
  spot.clear_phi();
  Light bare(spot);
  EXPECT_EQ(bare.m_Light.Theta, 0);
  EXPECT_EQ(bare.m_Light.Phi, 0);
}

TEST(LightRecord, UpdateFollowsTheWorldMatrixOnlyWhileEnabled) {
  Light light(Record(ScenePack::Light::SPOT));
  D3DXMATRIX parent = Translation(10, 0, 0);
  light.Update(parent);
  EXPECT_EQ(light.m_Light.Position.x, 0);  // disabled: untouched
  light.m_bEnabled = true;
  // The record places the light at (1, 2, 3) and the parent adds 10 in x, so the world position is
  // x = 11 with z still 3.
  light.Update(parent);
  EXPECT_EQ(light.m_Light.Position.x, 11);
  EXPECT_EQ(light.m_Light.Position.z, 3);
  EXPECT_EQ(light.m_Light.Direction.z, -1);
}

class LightSystemTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The counting device wraps the one made by SceneTest::SetUp, so the base has to run first.
    // Pointing the cache at the wrapper sends its device calls through the counter.
    m_pCounting.reset(new CountingDevice(m_pDevice));
    GetDeviceStateCache()->SetDefaultStates(m_pCounting.get());
  }
  void TearDown() override {
    // The cache gets the plain device back before the base is torn down; otherwise it would keep a
    // pointer to the wrapper, which dies with this fixture.
    GetDeviceStateCache()->SetDefaultStates(m_pDevice);
    SceneTest::TearDown();
  }
  Light* Add(LightSystem& system, const std::string& name) {
    ScenePack::Light record = Record(ScenePack::Light::POINT);
    record.mutable_object()->set_name(name);
    // The fixture owns the lights and the system gets raw pointers. Each test's system is a local
    // variable and is gone before these lights are destroyed.
    m_Lights.emplace_back(new Light(record));
    m_Lights.back()->m_bEnabled = true;
    system.AddLight(m_Lights.back().get());
    return m_Lights.back().get();
  }
  std::unique_ptr<CountingDevice> m_pCounting;
  std::vector<std::unique_ptr<Light>> m_Lights;
};

TEST_F(LightSystemTest, EightLightsTakeTheSlotsInOrder) {
  CDeviceStateCache* cache = GetDeviceStateCache();
  LightSystem system(cache);
  // Nine enabled lights for eight slots, so the last one has to wait.
  for (int i = 0; i < 9; ++i) Add(system, "L" + std::to_string(i));
  system.Update();
  EXPECT_EQ(cache->m_pCurrentLightSystem, &system);
  ASSERT_EQ(system.m_ActiveLights.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(m_Lights[i]->m_nLightIndex, i);
    EXPECT_TRUE(m_Lights[i]->m_bInUse);
    EXPECT_EQ(cache->m_Lights[i].m_dwEnabled, 1u);
  }
  EXPECT_EQ(m_Lights[8]->m_nLightIndex, 8);  // from renumbering; never set
  EXPECT_FALSE(m_Lights[8]->m_bInUse);
  EXPECT_EQ(cache->m_dwNumEnabledLights, 8u);
  // One call for each light that got a slot and none for the ninth.
  EXPECT_EQ(m_pCounting->Calls("SetLight"), 8);

  // A light switched off between frames: the others move down a slot.
  m_Lights[2]->m_bEnabled = false;
  // L3 to L7 each move down by one, which frees slot 7 for L8, the light that had to wait.
  system.Update();
  EXPECT_EQ(m_Lights[3]->m_nLightIndex, 2);
  EXPECT_TRUE(m_Lights[8]->m_bInUse);
  EXPECT_EQ(m_Lights[8]->m_nLightIndex, 7);
  EXPECT_FALSE(m_Lights[2]->m_bInUse);
  EXPECT_EQ(cache->m_dwNumEnabledLights, 8u);
  // Renumbering gives a disabled light the index -1, so it no longer shows its old slot 2.
  system.RenumberLights();
  EXPECT_EQ(m_Lights[2]->m_nLightIndex, -1);
}

TEST_F(LightSystemTest, FailedDeviceCallsLeaveTheSlotRecords) {
  CDeviceStateCache* cache = GetDeviceStateCache();
  LightSystem system(cache);
  Light* light = Add(system, "Only");
  // A value the slot's record does not hold yet, so it shows whether the record was overwritten.
  light->m_Light.Diffuse.g = 0.5f;
  m_pCounting->m_Failing["SetLight"] = true;
  system.Update();
  EXPECT_NE(cache->m_Lights[0].m_Light.Diffuse.g, 0.5f);  // the record keeps what was set before
  EXPECT_EQ(cache->m_Lights[0].m_dwEnabled, 1u);          // yet the slot is switched on
  EXPECT_EQ(system.m_ActiveLights.size(), 1u);

  // SetLight is still set to fail as well; both failures last until the clear() below.
  m_pCounting->m_Failing["LightEnable"] = true;
  light->m_bEnabled = false;
  system.Update();
  EXPECT_EQ(cache->m_Lights[0].m_dwEnabled, 1u);  // the switch-off failed: still counted on
  EXPECT_TRUE(system.m_ActiveLights.empty());
  m_pCounting->m_Failing.clear();
  // The light has already left the active list, yet its slot is still marked as on. This update
  // has to try the switch-off again, and now it succeeds.
  system.Update();
  EXPECT_EQ(cache->m_Lights[0].m_dwEnabled, 0u);
  EXPECT_EQ(cache->m_dwNumEnabledLights, 0u);
}

TEST_F(SceneTest, LightTuningKeysSeedAndDrive) {
  ScenePack::Scene pack;
  // The space and the dot in this name turn into underscores in its keys, because dots separate
  // the parts of a key.
  AddLight(&pack, "Sun Light.001")->set_range(40);
  AddLight(&pack, "Lamp");
  WritePack("Lights.SSS", pack);
  Scene scene(m_pDevice);
  scene.Load("Lights.SSS", nullptr);
  TuningControl tuning;
  *tuning.Get("Scene.Lamp.Range", 7.0f) = 7.0f;  // from a tuning file
  // Binding has to come after the value for Lamp.Range has been stored. A key that already exists
  // drives the light, and a missing one is filled from the light, as with the sun's range of 40.
  scene.BindTuning(&tuning, "Scene.");
  Light* sun = static_cast<Light*>(scene.FindObject("Sun Light.001"));
  Light* lamp = static_cast<Light*>(scene.FindObject("Lamp"));
  EXPECT_TRUE(tuning.HasValue("Scene.Sun_Light_001.Range"));
  EXPECT_EQ(*tuning.Get("Scene.Sun_Light_001.Range"), 40);
  EXPECT_EQ(*tuning.Get("Scene.Sun_Light_001.Enable"), 1);
  EXPECT_EQ(*tuning.Get("Scene.Sun_Light_001.AttenuationConst"), 1);
  EXPECT_EQ(lamp->m_fRange, 7);  // the existing value wins and runs the link
  // The Range key drives m_fRange; the range in the device's light structure keeps the 100 it was
  // loaded with.
  EXPECT_EQ(lamp->m_Light.Range, 100);

  // One colour key sets both diffuse and specular, and the alpha stays as it was.
  tuning.SetValue("Scene.Sun_Light_001.Color.g", 0, 0.25f);
  EXPECT_EQ(sun->m_Light.Diffuse.g, 0.25f);
  EXPECT_EQ(sun->m_Light.Specular.g, 0.25f);
  EXPECT_EQ(sun->m_Light.Specular.a, 1);
  // The switch is a float, and 0.2 already counts as off although it is not zero.
  tuning.SetValue("Scene.Sun_Light_001.Enable", 0, 0.2f);
  EXPECT_FALSE(sun->m_bEnabled);
  tuning.SetValue("Scene.Lamp.ShaderAttenuationSmooth", 0, 0.5f);
  EXPECT_EQ(lamp->m_fShaderAttenuationSmooth, 0.5f);
}

}  // namespace
}  // namespace hmtest
