// The scene application's identity, defaults, colour conversions and tuning callbacks, on small
// scenes built here (no device).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "CHollowmere.h"
#include "Engine/Effect.h"
#include "LensFlaresSystem.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Windows/WinCrt.h"

namespace {

// Exercises the scene application on scenes filled by hand. Two plain tests cover the guessed
// default settings and the colour conversions; the others use the SceneApp fixture, which gives
// the application an empty scene. Many of them add objects, call one of the application's setup
// steps and then change tuning values to see the linked objects follow, while the settings tests
// write the registry store and reload it. Objects have to be in the scene before the setup step
// that looks for them by name.
TEST(SceneDefaults, TheQualityGuessByVendorShaderAndMemory) {
  struct Case {
    DWORD memory;
    int shader;
    DWORD vendor;
    TDefaultSettings expected;
  } cases[] = {
      {512, 20, 0x1234, {0, 0, 800, 600, 22}},    // unknown vendor, ps 2.0: the low path
      {192, 20, 0x10DE, {0, 1, 1024, 768, 22}},   // high path; quality 3 is kept as normal
      {512, 14, 0x1002, {4, 1, 1024, 768, 22}},   // high quality only above 256 MB
      {256, 30, 0x1234, {0, 1, 1024, 768, 22}},   // shader 3.0 of any vendor: high path
      {100, 30, 0x1234, {0, 0, 1024, 768, 22}},
      {8, 20, 0x1234, {0, 0, 800, 600, 23}},      // below 16 MB: 16-bit colour
      {8, 30, 0x10DE, {0, 0, 1024, 768, 23}},
      {100, 14, 0x1234, {0, 0, 800, 600, 22}},
  };
  for (const Case& c : cases) {
    const TDefaultSettings d = GuessDefaultSettings(c.memory, c.shader, c.vendor);
    EXPECT_EQ(d.graphicsQuality, c.expected.graphicsQuality) << c.memory << " MB, ps " << c.shader;
    EXPECT_EQ(d.useDesktopRes, c.expected.useDesktopRes) << c.memory << " MB, ps " << c.shader;
    EXPECT_EQ(d.modeWidth, c.expected.modeWidth) << c.memory << " MB, ps " << c.shader;
    EXPECT_EQ(d.modeHeight, c.expected.modeHeight) << c.memory << " MB, ps " << c.shader;
    EXPECT_EQ(d.modeFormat, c.expected.modeFormat) << c.memory << " MB, ps " << c.shader;
  }
}

TEST(SceneColours, TuningValuesAndColoursSaturateInsteadOfWrapping) {
  // UnitToByte cuts the fraction off: 0.5 * 255 = 127.5 gives 127 and 0.3 * 255 = 76.5 gives 76.
  const struct {
    float v;
    BYTE b;
  } bytes[] = {{1.0f, 255}, {0.5f, 127}, {0.3f, 76}, {1.5f, 255}, {-0.2f, 0}, {0.0f, 0}};
  for (const auto& c : bytes) EXPECT_EQ(UnitToByte(c.v), c.b) << c.v;
  EXPECT_EQ(ColorToD3DColor(D3DXCOLOR(1.0f, 0.5f, 0.0f, 1.0f)), 0xFFFF8000u);
  EXPECT_EQ(ColorToD3DColor(D3DXCOLOR(2.0f, -1.0f, 0.2f, 0.0f)), 0x00FF0033u);
}

class SceneApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app.reset(new CHollowmere("\"/opt/app/renderer.exe\""));
    app->m_pMainScene = new Scene(nullptr);
  }
  void TearDown() override {
    // The application lets go of what it holds from the scene while the scene still exists. The
    // pointer is then cleared, so the application's destructor does not meet a deleted scene.
    app->ReleaseSceneResources();
    delete app->m_pMainScene;
    app->m_pMainScene = nullptr;
    app.reset();
  }
  Scene& scene() { return *app->m_pMainScene; }
  // A geometry object of one triangle (its material the scene's default one).
  GeomObject* AddGeom(const std::string& name) {
    // The object is built from a record and not just from a name, because the tests need a mesh
    // with a material and a part in the render queue.
    ScenePack::GeomObject record;
    ScenePack::ObjectProperties* p = record.mutable_object();
    p->set_name(name);
    ScenePack::MatrixFrame* f = p->add_matrixframe();
    f->set_time(0);
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 1, 2, 3);
    // Reads the matrix as 16 consecutive floats, row by row from _11 to _44, so the translation 1,
    // 2, 3 lands in values 12 to 14.
    for (int i = 0; i < 16; ++i) f->mutable_matrix()->add_values((&m._11)[i]);
    ScenePack::Mesh* mesh = record.add_meshframe()->add_mesh();
    const float v[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const WORD idx[3] = {0, 1, 2};
    mesh->set_vertexformat(int(D3DFVF_XYZ));
    mesh->set_numvertices(3);
    // Raw bytes with an explicit length, since the data contains zero bytes that would end a C
    // string. Nine floats make 36 bytes, three vertices of 12 bytes each, as the position-only
    // format demands.
    mesh->set_vertices(std::string(reinterpret_cast<const char*>(v), sizeof(v)));
    mesh->set_numindices(3);
    mesh->set_indices(std::string(reinterpret_cast<const char*>(idx), sizeof(idx)));
    auto* g = new GeomObject(record, &scene());
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a pointer.
    EXPECT_TRUE(scene().AddObject(g));
    return g;
  }
  // Gives the camera a path with two legs of pathX units, first along x and then along y, so its
  // length is 2 * pathX. Key times are in seconds and the animation range in milliseconds: both
  // describe 4 seconds.
  Camera* AddCamera(const std::string& name, float pathX) {
    auto* c = new Camera(name, 1.0f, 1.5f, 1.0f, 100.0f);
    auto keys = std::make_shared<std::vector<D3DXMATRIX>>(3);
    D3DXMatrixIdentity(&(*keys)[0]);
    D3DXMatrixTranslation(&(*keys)[1], pathX, 0, 0);
    D3DXMatrixTranslation(&(*keys)[2], pathX, pathX, 0);
    c->m_pKeyMatrices = keys;
    c->m_pKeyTimes = std::make_shared<std::vector<float>>(std::vector<float>{0.0f, 2.0f, 4.0f});
    c->m_nAnimTimeStart = 0;
    c->m_nAnimTimeEnd = 4000;
    EXPECT_TRUE(scene().AddObject(c));
    return c;
  }
  // Creates the value if needed and writes it through the pointer, so no parameter link runs.
  // Tests use SetValue when the links should run, and Tune to prepare a value before a setup step
  // or a handler call.
  float& Tune(const std::string& name, float value) { return *app->m_Tuning.Get(name, value) = value; }
  std::unique_ptr<CHollowmere> app;
};

TEST_F(SceneApp, TheProductsNames) {
  EXPECT_EQ(app->m_strName, "Hollowmere");
  EXPECT_EQ(app->m_strDisplayName, "Hollowmere 3D Screensaver");
  EXPECT_EQ(app->m_strWallpaperDisplayName, "Hollowmere 3D Animated Wallpaper");
  EXPECT_EQ(app->m_strShortName, "hollowmere");
  EXPECT_EQ(app->m_strVersion, "1.1");
}

TEST_F(SceneApp, TheBackgroundColourFollowsItsThreeValues) {
  // 0.1635 * 255 is 41.7 and must give 41, so this value tells cutting off from rounding. Green
  // comes to 42.5 and blue to 51.3.
  Tune("BackgroundColor.R", 0.1635f);
  Tune("BackgroundColor.G", 0.1665f);
  Tune("BackgroundColor.B", 0.2010f);
  app->BindBackgroundColor();
  EXPECT_EQ(app->m_ClearColor, D3DCOLOR_ARGB(255, 41, 42, 51));
  // SetValue runs the link of this one channel, which has to rebuild the whole colour and keep the
  // other two.
  ASSERT_TRUE(app->m_Tuning.SetValue("BackgroundColor.G", 0, 1.5f));
  EXPECT_EQ(app->m_ClearColor, D3DCOLOR_ARGB(255, 41, 255, 51)) << "above 1 saturates";
  ASSERT_TRUE(app->m_Tuning.SetValue("BackgroundColor.R", 0, 1.0f));
  EXPECT_EQ(app->m_ClearColor, D3DCOLOR_ARGB(255, 255, 255, 51));
}

TEST_F(SceneApp, TheSunsBrightnessAndSizeAndItsFlares) {
  GeomObject* sun = AddGeom("Sun_billboard_01");
  // The flares take their position from this object; its x of 500 is looked for in the flare
  // system's matrix below.
  auto* dummy = new Object("Dummy_sun01");
  dummy->m_WorldMatrix._41 = 500.0f;
  ASSERT_TRUE(scene().AddObject(dummy));
  // Makes sure the sun's part is queued beforehand, or the check for an empty queue after InitSun
  // would prove nothing.
  ASSERT_FALSE(scene().m_RenderQueue.GetParts().empty());
  // Set to true so that the check further down shows the flag being cleared.
  sun->m_bStatic = true;
  // Copied before InitSun, because the scaled matrix is expected to come from the sun's original
  // one.
  const D3DXMATRIX base = sun->m_LocalMatrix;
  app->InitSun();
  ASSERT_EQ(app->m_pSun, sun);
  EXPECT_FLOAT_EQ(*app->m_Tuning.Get("SunAlpha"), 0.3f) << "created with its default";
  Material* material = sun->GetMesh(0)->GetMaterial();
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->m_Effect.m_DiffuseMap.GetFactor(), 76);
  for (const auto& c : std::vector<std::pair<float, BYTE>>{{1.0f, 255}, {0.5f, 127}, {1.5f, 255}, {-1.0f, 0}}) {
    ASSERT_TRUE(app->m_Tuning.SetValue("SunAlpha", 0, c.first));
    EXPECT_EQ(material->m_Effect.m_DiffuseMap.GetFactor(), c.second) << c.first;
  }
  ASSERT_TRUE(app->m_Tuning.SetValue("SunScale", 0, 2.0f));
  D3DXMATRIX scale, expected;
  D3DXMatrixScaling(&scale, 2, 2, 1);
  // With row vectors the scale on the left acts in the sun's own space, before its translation.
  // The billboard doubles in width and height but stays at 1, 2, 3.
  D3DXMatrixMultiply(&expected, &scale, &base);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ((&sun->m_LocalMatrix._11)[i], (&expected._11)[i]) << i;
  EXPECT_FALSE(sun->m_bStatic);
  EXPECT_EQ(sun->m_dwZWrite, DWORD(FALSE));
  EXPECT_TRUE(sun->m_SrcBlend.m_bEnabled);
  EXPECT_EQ(sun->m_DestBlend.m_Value, DWORD(D3DBLEND_ONE));
  EXPECT_TRUE(sun->m_bFogEnableOverride);
  EXPECT_FALSE(sun->m_bFogEnable);
  EXPECT_FALSE(sun->GetMesh(0)->m_bFrustumCulling);
  EXPECT_TRUE(scene().m_RenderQueue.GetParts().empty()) << "drawn with the sky, not by the scene";
  ASSERT_NE(app->m_pLensFlares, nullptr);
  EXPECT_FLOAT_EQ(app->m_pLensFlares->m_SunMatrix._41, 500.0f);
  EXPECT_TRUE(app->m_Tuning.HasValue("LensFlares.Flare00.Size"));
  EXPECT_EQ(app->m_pLensFlares->m_Flares.size(), 1u) << "the halo alone";
  EXPECT_FALSE(app->m_Tuning.HasValue("LensFlares.Flare01.Size"));
}

TEST_F(SceneApp, WithoutTheSunDummyThereAreNoFlares) {
  AddGeom("Sun_billboard_01");
  app->InitSun();
  EXPECT_NE(app->m_pSun, nullptr);
  EXPECT_EQ(app->m_pLensFlares, nullptr);
}

TEST_F(SceneApp, CameraTuningSetsPlanesSpeedsCycleTimesAndTheCountdown) {
  // InitCameras registers the countdown link, which draws from the shared generator, so the seed
  // makes the run repeatable.
  crt_srand(3);
  Camera* path = AddCamera("Camera01_r_0_01", 6.0f);   // path 12 units over a 4 s animation
  Camera* fixed = AddCamera("Camera02_8", 1.0f);        // an 8 s shot
  Camera* cycle = AddCamera("Camera03_0c0", 3.0f);      // continuous, no cycle time
  AddCamera("Camera4", 1.0f);                           // does not match
  // Has to be there before InitCameras, which then finds 2 in place of the default speed of 1.
  Tune("CameraSelector.Speeds.Camera01_r_0_01", 2.0f);
  app->InitCameras();
  ASSERT_EQ(app->m_CameraControl.m_AllCameras.size(), 3u);
  const TCameraInfoPtr& info = app->m_CameraControl.m_AllCameras[0];
  ASSERT_EQ(info->m_pCamera, path);
  EXPECT_FLOAT_EQ(info->m_fDuration, 6.0f) << "12 units at 2 a second";
  // The playback rate is the animation's length over the shot's duration: 4 s of keys stretched
  // over 6 s. The 8 s shot below gets 4 / 8 = 0.5 in the same way.
  EXPECT_FLOAT_EQ(info->m_fSpeed, 4.0f / 6.0f);
  EXPECT_FLOAT_EQ(app->m_CameraControl.m_AllCameras[1]->m_fDuration, 8.0f);
  EXPECT_FLOAT_EQ(app->m_CameraControl.m_AllCameras[1]->m_fSpeed, 0.5f);
  const TCameraInfoPtr& continuous = app->m_CameraControl.m_AllCameras[2];
  EXPECT_FLOAT_EQ(continuous->m_fDuration, 6.0f) << "speed 1 over its 6-unit path; a cycle time of 0 is none";
  EXPECT_TRUE(app->m_Tuning.HasValue("CameraSelector.CycleTimes.Camera03_0c0"));
  // A camera with a fixed shot time gets no speed value, as its duration does not depend on the
  // path.
  EXPECT_FALSE(app->m_Tuning.HasValue("CameraSelector.Speeds.Camera02_8"));

  // Planes: the defaults, then a change, then planes that give no projection.
  EXPECT_FLOAT_EQ(path->m_fNearPlane, 0.8f);
  // The tuning defaults replace the planes of 1 and 100 that AddCamera passed in.
  EXPECT_FLOAT_EQ(fixed->m_fFarPlane, 1000.0f);
  ASSERT_TRUE(app->m_Tuning.SetValue("ControlledCamera.FarPlane", 0, 500.0f));
  EXPECT_FLOAT_EQ(cycle->m_fFarPlane, 500.0f);
  // Neither a near plane of 0 nor a far plane of -5 is taken over; the cameras keep the last
  // usable pair, 0.8 and 500.
  ASSERT_TRUE(app->m_Tuning.SetValue("ControlledCamera.NearPlane", 0, 0.0f));
  ASSERT_TRUE(app->m_Tuning.SetValue("ControlledCamera.FarPlane", 0, -5.0f));
  EXPECT_FLOAT_EQ(path->m_fNearPlane, 0.8f);
  EXPECT_FLOAT_EQ(path->m_fFarPlane, 500.0f);
  EXPECT_TRUE(std::isfinite(path->m_Projection._33));

  // The camera on screen takes a new speed at once, in its own direction of play.
  scene().m_pActiveCamera = path;
  // The scene's active camera and the control's current one are both set by hand, since no camera
  // change has run in this test.
  app->m_CameraControl.m_pCurrent = info;
  // The negative rate plays the animation backwards. A new speed of 4 gives 12 / 4 = 3 s and a
  // rate of 4 / 3, and the minus sign has to survive.
  path->StartMatrixAnimation(0, 4000, 0.0f, -info->m_fSpeed, 1, true, false);
  ASSERT_TRUE(app->m_Tuning.SetValue("CameraSelector.Speeds.Camera01_r_0_01", 0, 4.0f));
  EXPECT_FLOAT_EQ(info->m_fDuration, 3.0f);
  EXPECT_FLOAT_EQ(app->m_CameraControl.m_fCycleTime, 3.0f);
  EXPECT_FLOAT_EQ(float(path->m_AnimationTimer.GetSpeed()), -4.0f / 3.0f);
  // With speed 0 there is no path time to work out, so the duration falls back to the 4 s of the
  // keys. The cycle time becomes 4 as well, which the last check of this block relies on.
  ASSERT_TRUE(app->m_Tuning.SetValue("CameraSelector.Speeds.Camera01_r_0_01", 0, 0.0f));
  EXPECT_FLOAT_EQ(info->m_fDuration, 4.0f) << "no speed plays the animation as it is";
  ASSERT_TRUE(app->m_Tuning.SetValue("CameraSelector.CycleTimes.Camera03_0c0", 0, 12.5f));
  EXPECT_FLOAT_EQ(continuous->m_fDuration, 12.5f);
  EXPECT_FLOAT_EQ(app->m_CameraControl.m_fCycleTime, 4.0f) << "not the camera on screen";

  // A change under "CameraSelector" draws the countdown again from its limits.
  ASSERT_TRUE(app->m_Tuning.SetValue("CameraSelector.MinChangesTillCycled", 0, 6.0f));
  // Tune runs before the call, so the handler already finds both limits at 6 and the draw can only
  // give 6.
  app->OnValueChanged("CameraSelector.MinChangesTillCycled", Tune("CameraSelector.MaxChangesTillCycled", 6.0f));
  EXPECT_EQ(app->m_CameraControl.m_nChangesLeft, 6);
  ASSERT_TRUE(app->m_Tuning.SetValue("CameraSelector.MaxConsecutiveForwards", 0, 1.0f));
  EXPECT_EQ(app->m_CameraControl.m_nMaxForwards, 1);
}

// Random draws that a step takes from the shared generator.
int DrawsOf(const std::function<void()>& step) {
  // Runs the step from a known seed, notes the number that follows, then replays the same seed and
  // looks for it. After two draws the next number is the third of the sequence and is found at k =
  // 2.
  crt_srand(11);
  step();
  const int next = crt_rand();
  crt_srand(11);
  for (int k = 0; k < 1000; ++k)
    if (crt_rand() == next) return k;
  // The number did not turn up among the first 1000 of the sequence.
  return -1;
}

TEST_F(SceneApp, AChangeUnderTheCameraSelectorReplacesTheCameraLinks) {
  AddCamera("Camera01_r_0_01", 6.0f);
  app->InitCameras();
  // As the developer editor commits a value: its links, then the change handler.
  auto edit = [this](float v) {
    ASSERT_TRUE(app->m_Tuning.SetValue("CameraSelector.MinChangesTillCycled", 0, v));
    float value = v;
    app->OnValueChanged("CameraSelector.MinChangesTillCycled", value);
  };
  std::vector<int> draws;
  // The value alternates between 1 and 2, so each edit really changes it. If old links stayed
  // behind, the number of draws would grow from one edit to the next.
  for (int i = 0; i < 5; ++i) draws.push_back(DrawsOf([&] { edit(float(1 + i % 2)); }));
  // The countdown's link once for the edit and once as it is registered anew.
  EXPECT_EQ(draws, std::vector<int>(5, 2));
  // Running the links of the other limit draws once per countdown link, so a leftover from the
  // five edits would show here too.
  EXPECT_EQ(DrawsOf([&] { app->m_Tuning.UpdateParameterLinks("CameraSelector.MaxChangesTillCycled"); }), 1)
      << "one countdown link";
}

// Tuning links outlive the scene and the units: once those are gone, a change reaches nothing.
TEST_F(SceneApp, CameraAndUnitLinksDoNothingOnceTheirObjectsAreGone) {
  Camera* path = AddCamera("Camera01_r_0_01", 6.0f);
  app->InitCameras();
  app->InitUnits();
  // Shows the links working first; without that, the unchanged values at the end would prove
  // nothing.
  ASSERT_TRUE(app->m_Tuning.SetValue("ControlledCamera.NearPlane", 0, 2.0f));
  EXPECT_FLOAT_EQ(path->m_fNearPlane, 2.0f);
  ASSERT_TRUE(app->m_Tuning.SetValue("Units.Enable", 0, 0.0f));
  EXPECT_FALSE(app->m_bShowPeople);

  // The camera leaves the scene before it goes, so the test can still look at it.
  std::unique_ptr<Camera> kept(path);
  scene().RemoveObject(path);
  // The scene and the parent node both have to let go of the camera, because the unique_ptr
  // deletes it at the end of the test.
  path->m_pParent->RemoveChild(path);
  app->ReleaseSceneResources();
  delete app->m_pMainScene;
  // TearDown works on a live scene, so an empty one takes the place of the deleted one.
  app->m_pMainScene = new Scene(nullptr);
  ASSERT_TRUE(app->m_Tuning.SetValue("ControlledCamera.NearPlane", 0, 3.0f));
  ASSERT_TRUE(app->m_Tuning.SetValue("ControlledCamera.FarPlane", 0, 300.0f));
  // Near stays at the 2 set while the link was live, far at its default of 1000.
  EXPECT_FLOAT_EQ(path->m_fNearPlane, 2.0f);
  EXPECT_FLOAT_EQ(path->m_fFarPlane, 1000.0f);
  ASSERT_TRUE(app->m_Tuning.SetValue("Units.Enable", 0, 1.0f));
  EXPECT_FALSE(app->m_bShowPeople) << "the units' link went with the units";
}

TEST_F(SceneApp, WithoutPeopleTheWalkSurfaceLeavesTheMapAndGoesWithTheScene) {
  GeomObject* surface = AddGeom("Walk_surface_01");
  AddGeom("Walk_surface_02");
  app->RemoveWalkSurface();
  EXPECT_EQ(scene().FindObject("Walk_surface_01"), nullptr);
  EXPECT_NE(scene().FindObject("Walk_surface_02"), nullptr);
  // Each object brought one part, so a count of 1 shows that only the removed surface left the
  // queue.
  EXPECT_EQ(scene().m_RenderQueue.GetParts().size(), 1u) << "the other surface's part";
  // Deleted with the scene: the registry of geometry objects no longer names it.
  auto registered = [](const std::string& name) {
    for (CObjectInformation* p : GetObjectInformationManager().m_Objects)
      if (p->GetName() == name) return true;
    return false;
  };
  EXPECT_TRUE(registered("Walk_surface_01"));
  // Gone from the name map, the surface is kept exactly once in the refused list, and so still
  // belongs to the scene.
  EXPECT_EQ(std::count(scene().m_RefusedObjects.begin(), scene().m_RefusedObjects.end(), surface), 1);
  delete app->m_pMainScene;
  app->m_pMainScene = new Scene(nullptr);
  EXPECT_FALSE(registered("Walk_surface_01"));
}

TEST_F(SceneApp, DebugLabelsFollowTheirValueOnAnyDebugChange) {
  GeomObject* a = AddGeom("A");
  GeomObject* b = AddGeom("B");
  float v = Tune("Debug.DrawLabels", 1.0f);
  // Tune runs no links, so the handler is called by hand. Both label bits, 1 and 8, must then be
  // set, hence the mask of 9.
  app->OnValueChanged("Debug.DrawLabels", v);
  EXPECT_EQ(a->m_dwDebugDraw & 9u, 9u);
  EXPECT_EQ(b->m_dwDebugDraw & 9u, 9u);
  Tune("Debug.DrawLabels", 0.0f);
  // A foreign bit makes the flags 1 + 2 + 8 = 11; clearing the labels has to leave 2.
  b->m_dwDebugDraw |= 2u;
  // v still holds 1 while the stored value is 0, so the handler must read the stored label value
  // and not its argument. The name shows that another value under Debug triggers it too.
  app->OnValueChanged("Debug.Other", v);
  EXPECT_EQ(a->m_dwDebugDraw, 0u);
  EXPECT_EQ(b->m_dwDebugDraw, 2u) << "other bits stay";
}

TEST_F(SceneApp, OnlyTheOneMetaEffectRunsEveryLinkAgain) {
  int calls = 0;
  app->m_Tuning.AddParameterLink("Some.Value", [&calls](float) { ++calls; });
  // Adding a link runs it once straight away, which is why the counts start at 1.
  ASSERT_EQ(calls, 1);
  auto effect = std::make_shared<Effect>();
  // Near misses: a longer name, the right name in lower case and an unrelated one. The match has
  // to be exact, including case.
  for (const char* name : {"BasicDiffuseBumpLightEnvironment2.0x", "basicdiffusebumplightenvironment2.0", "Other"}) {
    effect->SetName(name);
    app->OnEffectUpdate(effect);
  }
  EXPECT_EQ(calls, 1);
  effect->SetName("BasicDiffuseBumpLightEnvironment2.0");
  app->OnEffectUpdate(effect);
  EXPECT_EQ(calls, 2);
  // An effect that no longer exists is passed over without running a link.
  app->OnEffectUpdate(std::weak_ptr<Effect>());
  EXPECT_EQ(calls, 2);
}

TEST_F(SceneApp, TheQualitySettingsGiveTheFlags) {
  // Quality 0 turns textures and leaves off, 2 turns them on and 4 allows depth shadows as well.
  // The last two rows each take away one further condition for the shadows: the tuning value, then
  // the people.
  struct Case {
    int quality, people;
    float shadows;
    bool textures, leaves, showPeople, depthShadows;
  } cases[] = {
      {0, 1, 1, false, false, true, false},
      {2, 1, 1, true, true, true, false},
      {4, 1, 1, true, true, true, true},
      {4, 1, 0, true, true, true, false},
      {4, 0, 1, true, true, false, false},
  };
  for (const Case& c : cases) {
    // Written straight into the settings in memory; the registry store plays no part in this test.
    app->m_Settings.GetEntry("GraphicsQuality") = Node::Entry(c.quality);
    app->m_Settings.GetEntry("ShowPeople") = Node::Entry(c.people);
    Tune("DepthShadows.Enable", c.shadows);
    app->ReadQualitySettings();
    EXPECT_EQ(app->m_bHighQualityTextures != 0, c.textures) << c.quality;
    EXPECT_EQ(app->m_bLeafQuality, c.leaves) << c.quality;
    EXPECT_EQ(app->m_bShowPeople, c.showPeople) << c.quality;
    EXPECT_EQ(app->m_bDepthShadows, c.depthShadows) << c.quality << " " << c.people << " " << c.shadows;
  }
}

TEST_F(SceneApp, TheDisableListsSwitchBlendingAndFogOffAndSkipABadPattern) {
  GeomObject* glass = AddGeom("Glass01");
  GeomObject* lamp = AddGeom("Lamp12");
  GeomObject* wall = AddGeom("Wall01");
  GeomObject* sky = AddGeom("Sky_dome");
  GeomObject* lampPost = AddGeom("LampPost");
  AddCamera("Glass_camera", 1.0f);
  app->ApplyDisableLists();
  for (GeomObject* g : {glass, lamp}) {
    // m_bEnabled says that the object overrides the blend state and m_Value what it overrides it
    // with. True and false together therefore mean that blending is forced off.
    EXPECT_TRUE(g->m_AlphaBlend.m_bEnabled) << g->GetName();
    EXPECT_FALSE(g->m_AlphaBlend.m_Value) << g->GetName();
  }
  EXPECT_FALSE(lampPost->m_AlphaBlend.m_bEnabled) << "whole names only";
  EXPECT_FALSE(wall->m_AlphaBlend.m_bEnabled);
  for (GeomObject* g : {wall, sky}) {
    EXPECT_TRUE(g->m_bFogEnableOverride) << g->GetName();
    EXPECT_FALSE(g->m_bFogEnable) << g->GetName();
  }
  // Blending and fog have separate lists, so an object on the first keeps its fog.
  EXPECT_FALSE(glass->m_bFogEnableOverride);
}

// The store as the settings module leaves it: the product key holds exactly these values.
void StoreOnly(const std::vector<std::pair<std::string, std::string>>& values) {
  // The last part is the display name checked in TheProductsNames; if the two differed, the
  // application would not read what is written here.
  const char* const product = "Software\\Orvinde\\Hollowmere 3D Screensaver";
  // Clears values left by an earlier call. The result is ignored because the key may not exist
  // yet.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, product);
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, product, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The stored size counts the terminating zero, as REG_SZ data requires.
  for (const auto& v : values)
    RegSetValueExA(key, v.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.second.c_str()),
                   static_cast<DWORD>(v.second.size() + 1));
  RegCloseKey(key);
}

std::vector<std::string> NamesOf(const std::vector<std::string>& changes) {
  std::vector<std::string> names;
  // An entry starts with the setting's name, followed by a space and the details. Without a space,
  // find gives npos and the whole entry is kept.
  for (const std::string& c : changes) names.push_back(c.substr(0, c.find(' ')));
  return names;
}

// The reload compares the values in use, not the stored entries: the defaults written for the first
// time, or a value the range check refuses, change nothing.
TEST_F(SceneApp, TheReloadActsOnlyOnSettingsWhoseValueInUseChanged) {
  app->ReadSettings();
  const std::string guess = "2: " + std::to_string(app->GetIntSetting("GraphicsQuality"));
  // The guess depends on the machine, so the other quality is chosen to differ from it in any
  // case: 0 when the guess is 4, otherwise 4.
  const std::string other = app->GetIntSetting("GraphicsQuality") == 4 ? "2: 0" : "2: 4";
  using Values = std::vector<std::pair<std::string, std::string>>;
  // before is in use when after is reloaded. changed names the settings whose value in use
  // differs, pending those the reload does not put into effect itself. Both lists are compared in
  // order. PlayList counts only while UsePlaylist is on, so switching that on reports both names.
  const struct Case {
    const char* what;
    Values before, after;
    std::vector<std::string> changed, pending;
  } cases[] = {
      {"nothing stored", {}, {}, {}, {}},
      {"the defaults stored",
       {},
       {{"GammaControl", "2: 50"}, {"ShowPeople", "2: 1"}, {"MusicVolumePercentage", "2: 70"},
        {"SoundsVolumePercentage", "2: 50"}, {"DisableOnMouseActivate", "2: 1"}, {"GraphicsQuality", guess},
        {"ShowFPS", "2: 0"}, {"DisableSound", "2: 0"}, {"DisableMusic", "2: 0"}, {"MonitorAspectRatio", "2: 4"},
        {"UsePlaylist", "2: 0"}, {"CurMonitor", "2: 0"}, {"WidescreenMode", "2: 0"}},
       {},
       {}},
      // A gamma past its range is clamped and a volume of the wrong type reads as 0: both are changes.
      {"values repaired by the range check",
       {},
       {{"GammaControl", "2: 500"}, {"MusicVolumePercentage", "3: loud"}},
       {"GammaControl", "MusicVolumePercentage"},
       {}},
      {"volumes, gamma and the mouse",
       {},
       {{"MusicVolumePercentage", "2: 20"}, {"GammaControl", "2: 80"}, {"DisableOnMouseActivate", "2: 0"}},
       {"DisableOnMouseActivate", "GammaControl", "MusicVolumePercentage"},
       {}},
      {"quality, sounds and the playlist",
       {},
       {{"GraphicsQuality", other}, {"DisableSound", "2: 1"}, {"UsePlaylist", "2: 1"}},
       {"DisableSound", "GraphicsQuality", "PlayList", "UsePlaylist"},
       {"DisableSound", "GraphicsQuality", "PlayList", "UsePlaylist"}},
      {"another playlist",
       {{"UsePlaylist", "2: 1"}, {"PlayList", "a.ogg"}},
       {{"UsePlaylist", "2: 1"}, {"PlayList", "b.ogg"}},
       {"PlayList"},
       {"PlayList"}},
      {"the playlist while none is used", {{"PlayList", "a.ogg"}}, {{"PlayList", "b.ogg"}}, {}, {}},
      // Without loaded units there is nothing to hide; showing them needs their packs.
      {"characters off", {}, {{"ShowPeople", "2: 0"}}, {"ShowPeople"}, {}},
      {"characters on that the start left out", {{"ShowPeople", "2: 0"}}, {{"ShowPeople", "2: 1"}}, {"ShowPeople"},
       {"ShowPeople"}},
  };
  for (const Case& c : cases) {
    StoreOnly(c.before);
    // Sets the baseline for the reload. Each row replaces the whole store, so nothing carries over
    // from the row before.
    app->ReadSettings();
    StoreOnly(c.after);
    const CScreensaverApp::SettingsReload r = app->ReloadSettings();
    EXPECT_EQ(NamesOf(r.changed), c.changed) << c.what;
    EXPECT_EQ(r.pending, c.pending) << c.what;
  }
}

// Settings without a default of their own read as missing once the store no longer holds them.
TEST_F(SceneApp, AValueRemovedFromTheStoreIsNoLongerRead) {
  StoreOnly({{"UsePlaylist", "2: 1"}, {"DisableAnisotropicFiltering", "2: 1"}, {"ShowPeople", "2: 0"}});
  app->ReadSettings();
  ASSERT_EQ(app->GetIntSetting("UsePlaylist"), 1);
  StoreOnly({});
  // The second read has to drop entries kept from the first, and not only overwrite those it finds
  // in the store.
  app->ReadSettings();
  EXPECT_FALSE(app->m_Settings.Exists("UsePlaylist", Node::TYPE_INT));
  EXPECT_FALSE(app->m_Settings.Exists("DisableAnisotropicFiltering", Node::TYPE_INT));
  EXPECT_EQ(app->GetIntSetting("ShowPeople"), 1) << "the default again";
}

TEST_F(SceneApp, CharactersTurnedOffAtTheReloadAreHiddenAndComeBack) {
  // With the units loaded, the reload can hide and show them itself. That is why nothing is
  // pending here, unlike the last row of the table above.
  app->InitUnits();
  StoreOnly({});
  app->ReadSettings();
  ASSERT_TRUE(app->m_bShowPeople);
  // Off comes first, so the second pass really switches the characters from hidden to shown.
  for (bool show : {false, true}) {
    StoreOnly({{"ShowPeople", show ? "2: 1" : "2: 0"}});
    const CScreensaverApp::SettingsReload r = app->ReloadSettings();
    EXPECT_TRUE(r.pending.empty()) << show;
    EXPECT_EQ(app->m_bShowPeople, show);
  }
}

}  // namespace
