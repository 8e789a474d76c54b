// The renderer's tuning file: it loads without a rejected line and holds every key the product
// scene reads, with a usable value where a missing key or a 0 would break the scene.
#include <gtest/gtest.h>

#include <string>

#include "SceneAssetsSupport.h"
#include "Utils/TuningControl.h"
#include "common/TestSupport.h"

namespace {

// Checks one tuning file from three sides, with a fresh fixture per test, so each test parses the
// file again into its own TuningControl. The first test holds chosen keys to ranges, the second
// pins the sound values, and the third gathers a long list of key names and asks only whether each
// is present. The first two read through Value, which reports a missing key by itself; the third
// asks the control directly. Some keys are named in the range table alone, so the tests together
// give the full coverage.
class SceneTuning : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here makes gtest skip the test body, so a file that fails to load gives
    // one failure instead of one for every key.
    ASSERT_TRUE(tuning.LoadControlText(hmtest::ReadFile(sceneassets::SourcePath("scene/resources/ControlFile.txt"))));
  }
  // Looks a key up without ending the test. A missing key is recorded as a failure that names it,
  // and the caller goes on with 0.
  float Value(const std::string& key) {
    EXPECT_TRUE(tuning.HasValue(key)) << key;
    // The second HasValue guards the dereference, because EXPECT_TRUE above doesn't return on
    // failure. The 0 also falls below every minimum in the range table, so a missing key there
    // fails the lower bound as well.
    return tuning.HasValue(key) ? *tuning.Get(key) : 0.0f;
  }
  TuningControl tuning;
};

// Keys whose absence or 0 would silently break something, with the range that works.
TEST_F(SceneTuning, KeysThatMustNotBeZeroHaveWorkingValues) {
  struct Case {
    const char* key;
    // Both ends are inclusive, so equal ends demand an exact value: Units.Enable with 1, 1 accepts
    // only 1.
    float min, max;
  };
  // Every minimum is above 0, which is what makes a zero fail. Several keys here, such as
  // Fog.ColorG and Water.Refraction.ShadeColor.R, are not in the family list of the last test, so
  // removing a row can also remove the only check that the key exists.
  const Case cases[] = {
      {"Ambient.r", 0.05f, 1},
      {"Ambient.g", 0.05f, 1},
      {"Ambient.b", 0.05f, 1},
      {"Units.Enable", 1, 1},
      {"ControlledCamera.NearPlane", 0.1f, 2},
      {"ControlledCamera.FarPlane", 600, 5000},
      {"Sounds.ChurchBells.TimeMin", 30, 3600},
      {"Sounds.ChurchBells.TimeMax", 30, 3600},
      {"Sounds.Ambient.MaxVolume", 10, 100},
      {"Water.RefractionTexture.Hi.Width", 128, 1024},
      {"Water.RefractionTexture.Hi.Height", 128, 1024},
      {"Water.ReflectionTexture.Hi.Width", 128, 1024},
      {"Water.ReflectionTexture.Hi.Height", 128, 1024},
      {"Water.DepthTexture.Hi.Width", 64, 1024},
      {"Water.DepthTexture.Hi.Height", 64, 1024},
      {"Butterflies.Scale", 0.1f, 10},
      {"Butterflies.TransparentTime", 0.1f, 10},
      {"Butterflies.Speed.From", 0.1f, 10},
      {"Butterflies.Speed.To", 0.1f, 10},
      {"Butterflies.Strength.z", 0.01f, 5},
      {"DepthShadows.Units.ShadowThreshold", 0.01f, 1},
      {"DepthShadows.Landscape.ShadowThreshold", 0.01f, 1},
      {"DepthShadows.Units.ShadowColor.g", 0.2f, 1},
      {"DepthShadows.Landscape.ShadowColor.g", 0.2f, 1},
      {"DepthShadows.ProjCamera.OrthoWidth", 5, 200},
      {"DepthShadows.ProjCamera.OrthoHeight", 5, 200},
      {"Fog.Controller.HorizHiAngle.MaxAngle", 90, 360},
      {"Fog.Controller.HorizLowAngle.MaxAngle", 90, 360},
      {"Fog.ColorG", 0.3f, 1},
      {"Water.Reflection.Color.G", 0.3f, 1},
      {"Water.Refraction.ShadeColor.R", 0.3f, 1},
      {"Metal.FresnelPow", 0.5f, 10},
      {"LampGlass.ReflectFactor", 0.1f, 1},
  };
  for (const Case& c : cases) {
    const float v = Value(c.key);
    EXPECT_GE(v, c.min) << c.key;
    EXPECT_LE(v, c.max) << c.key;
  }
  // The ranges alone can't catch a swapped pair: TimeMin 3000 and TimeMax 40 both lie within 30 to
  // 3600, yet the interval would be inverted. Equal ends are accepted. The butterfly speeds below
  // get the same check.
  EXPECT_LE(Value("Sounds.ChurchBells.TimeMin"), Value("Sounds.ChurchBells.TimeMax"));
  EXPECT_LE(Value("Butterflies.Speed.From"), Value("Butterflies.Speed.To"));
}

// The sound values the scene's design gives, exactly: the soundscape is levelled on them (a
// river heard from 3 m with twice the natural roll-off), and where the listener needs another
// level the sound's recording gives it, not these values.
TEST_F(SceneTuning, SoundValuesAreTheDesignedOnes) {
  const struct {
    const char* key;
    float value;
  } cases[] = {{"Sounds.ChurchBells.TimeMin", 360}, {"Sounds.ChurchBells.TimeMax", 720},
               {"Sounds.ChurchBells.MinDist", 60},  {"Sounds.River.MinDist", 3},
               {"Sounds.Ambient.MaxVolume", 100},   {"Sounds.RolloffFactor", 2}};
  // EXPECT_FLOAT_EQ allows a difference of 4 units in the last place, so this is equality apart
  // from float rounding. A deliberate change to one of these values in the tuning file has to be
  // made here too.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(Value(c.key), c.value) << c.key;
}

// Every key of the families the scene binds, for every group, point and component.
TEST_F(SceneTuning, HoldsEveryKeyOfEveryFamily) {
  // Starts with the keys that follow no pattern; the loops below append the regular ones. Only
  // presence is tested, so a 0 is fine for a key listed here.
  std::vector<std::string> keys = {
      "BackgroundColor.R", "BackgroundColor.G", "BackgroundColor.B", "Debug.DrawLabels", "MipMapLODBias", "Fog.Mode",
      "Fog.LinearStart", "Fog.LinearEnd", "DepthShadows.Enable", "CameraSelector.Enable", "CameraSelector.BlackTime",
      "CameraSelector.InitialCameraGroup", "CameraSelector.MaxConsecutiveForwards",
      "CameraSelector.MaxConsecutiveBackwards", "CameraSelector.MinConsecutiveForwards",
      "CameraSelector.MinConsecutiveBackwards", "CameraSelector.MinChangesTillCycled",
      "CameraSelector.MaxChangesTillCycled", "ControlledCamera.Enable", "Sounds.ChurchBells.MinDist",
      "Sounds.River.MinDist", "Sounds.RolloffFactor", "Boat.NoiseRotation.Seed.Boat01",
      "Boat.NoiseTranslation.Seed.Boat01", "SunAlpha", "SunScale", "LensFlares.ShowTime", "LensFlares.HideTime",
      "LensFlares.HideAngleMin", "LensFlares.HideAngleMax", "LensFlares.Flare00.Size", "LensFlares.Flare00.Position",
      "LensFlares.Flare00.Alpha", "LensFlares.ShowDebugInfo", "Fog.Controller.StartAngle",
      "DepthShadows.EnableProjCameraOptimizations", "Butterflies.Number", "Butterflies.DrawDebug", "WaterAlpha",
      "Water.ClipPlaneShift", "Water.UseTextureSpaceOptimization", "Water.UseSimpleDiffuseWater", "Water.WireframeMode",
      "Fog.WaterDensity", "Fog.ColorR", "Fog.ColorB"};
  // Builds 2 x 2 x 3 = 12 names, such as Boat.NoiseRotation.Frequency.x. The first piece is turned
  // into a std::string because two char pointers can't be joined with +.
  for (const char* boat : {"Boat.NoiseRotation", "Boat.NoiseTranslation"})
    for (const char* kind : {".Frequency.", ".Strength."})
      for (const char* axis : {"x", "y", "z"}) keys.push_back(std::string(boat) + kind + axis);
  // Eight points 45 apart, with 315 the last and no entry for 360, times four components: 32 names
  // such as Fog.Controller.Points.45.Density.
  for (const char* point : {"0", "45", "90", "135", "180", "225", "270", "315"})
    for (const char* c : {".R", ".G", ".B", ".Density"}) keys.push_back(std::string("Fog.Controller.Points.") + point + c);
  for (const char* band : {"HorizHiAngle", "HorizLowAngle"})
    for (const char* c : {".MinAngle", ".MaxAngle", ".Color.R", ".Color.G", ".Color.B", ".Density"})
      keys.push_back(std::string("Fog.Controller.") + band + c);
  // Each group contributes 8 x 4 = 32 vector components and 5 single values, so the four groups
  // add 148 names.
  for (const char* group : {"Grass", "Leaves", "Bush", "Pot"}) {
    const std::string g = std::string("Leaves.") + group;
    // All four components are required for every vector, even for names that already end in an
    // axis: Leaves.Grass.WaveDistortX.W is one of them.
    for (const char* v : {".WaveDistortX", ".WaveDistortY", ".WaveDistortZ", ".WaveDirX", ".WaveDirY", ".WaveSpeed",
                          ".LightingWaveScale", ".LightingScaleBias"})
      for (const char* c : {".X", ".Y", ".Z", ".W"}) keys.push_back(g + v + c);
    for (const char* k : {".WaveFrequency", ".Wind.MinScale", ".Wind.MaxScale", ".Wind.ChangeFrequency", ".EnableLighting"})
      keys.push_back(g + k);
  }
  for (const char* k : {"MinLookTime", "MaxLookTime", "RotationSpeedFactor", "HorizAngleLimit", "VertAngleLimit",
                        "TargetAngleLimit", "TargetMinDistance", "TargetMaxDistance", "LowPriorityGroupProbability",
                        "CameraMinDistance", "CameraMaxDistance", "CameraTrackingProbability"})
    keys.push_back(std::string("HeadRotation.") + k);
  // Both groups must hold the same 20 settings. Their ShadowThreshold is left to the range table.
  for (const char* group : {"DepthShadows.Units", "DepthShadows.Landscape"}) {
    const std::string g = group;
    for (const char* k : {".DepthTexture.Width", ".DepthTexture.Height", ".BBoxCenter.x", ".BBoxCenter.y", ".BBoxCenter.z",
                          ".BBoxDimensions.x", ".BBoxDimensions.y", ".BBoxDimensions.z", ".RenderBBox", ".DistanceBias",
                          ".ShadowColor.r", ".ShadowColor.g", ".ShadowColor.b", ".ShadowColorAlt.r", ".ShadowColorAlt.g",
                          ".ShadowColorAlt.b", ".BlurStrength", ".MinBlurStrength", ".BlurStartDepth", ".BlurDistFactorPower"})
      keys.push_back(g + k);
  }
  // The prefixes carry their own dot, so the pieces join directly, as in Metal.FresnelPow.
  for (const char* pre : {"Metal.", "Windows.", "LampGlass."})
    for (const char* k : {"FresnelPow", "MinReflect", "ReflectFactor", "SpecularFactor"}) keys.push_back(std::string(pre) + k);
  // Strength.z, Scale, TransparentTime and the two Speed ends are missing from this list because
  // the range table already requires them.
  for (const char* k : {"Frequency.x", "Frequency.y", "Frequency.z", "Strength.x", "Strength.y", "TimeNext.From",
                        "TimeNext.To", "AnimationSpeed.From", "AnimationSpeed.To"})
    keys.push_back(std::string("Butterflies.") + k);
  for (const char* k : {"ReflectionTexture.BackgroundColor.r", "ReflectionTexture.BackgroundColor.g",
                        "ReflectionTexture.BackgroundColor.b", "ReflectionTexture.Smooth.UseAdvancedSettings",
                        "ReflectionTexture.Smooth.IterNum", "ReflectionTexture.Smooth.StepNum",
                        "ReflectionTexture.Smooth.Disp", "ReflectionTexture.Smooth.TotalBlur",
                        "ReflectionTexture.Smooth.Size", "ReflectionTexture.Smooth.ModulateFactor",
                        "Bump.TexCoord.Displ_X", "Bump.TexCoord.Displ_Y", "Bump.TexCoord.Displ_2X",
                        "Bump.TexCoord.Displ_2Y", "Bump.TexCoord.Displ_3X", "Bump.TexCoord.Displ_3Y", "Bump.TexCoord.Tile",
                        "Bump.TexCoord.Correction_X", "Bump.TexCoord.Correction_Y", "Bump.Attenuation_HiQuality.Min",
                        "Bump.Attenuation_HiQuality.Max", "Diffuse.Texture.Tiling_X", "Diffuse.Texture.Tiling_Y",
                        "Diffuse.Texture.Speed_X", "Diffuse.Texture.Speed_Y", "Diffuse.Alpha", "Refraction.Intensity",
                        "Refraction.DepthFactor", "Refraction.FogColor.R", "Refraction.FogColor.G", "Refraction.FogColor.B",
                        "Refraction.FogColor.A", "Refraction.ShadeColor.G", "Refraction.ShadeColor.B",
                        "Refraction.Attenuation", "Reflection.Intensity", "Reflection.FresnelPow", "Reflection.Color.R",
                        "Reflection.Color.B", "Reflection.Color.A", "Reflection.Contrast", "Reflection.Brightness",
                        "Reflection.PlanarVsCubemapFactor", "ProjectionScale.X", "ProjectionScale.Y", "ProjectionScale.Z",
                        "ProjectionScale.W", "Specular.Power", "Specular.Level", "Specular.Intensity", "CubemapColor.R",
                        "CubemapColor.G", "CubemapColor.B", "CubemapColor.A"})
    keys.push_back(std::string("Water.") + k);
  // Every camera of the main pack has its path speed.
  const ScenePack::Scene pack = sceneassets::ReadPack("Hollowmere.SSS");
  // rfind with position 0 can match only at the start of the name, so this is a prefix test. A
  // camera named Camera01_r_0_01 requires CameraSelector.Speeds.Camera01_r_0_01, and cameras with
  // another prefix are skipped. Since the names come from the pack, a camera added there under
  // this prefix needs its speed in the tuning file.
  for (const auto& c : pack.camera())
    if (c.object().name().rfind("Camera0", 0) == 0) keys.push_back("CameraSelector.Speeds." + c.object().name());
  // A non-fatal check, so one run lists every missing key by name.
  for (const std::string& key : keys) EXPECT_TRUE(tuning.HasValue(key)) << key;
}

}  // namespace
