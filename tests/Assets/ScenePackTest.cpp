// The scene-pack writer: the test scene's pack holds what the scene-pack reader and the scene
// builder expect (complete records, consistent vertex data, front-facing triangles, cameras and
// lights looking where the description points them), and malformed descriptions fail with the
// file and line, writing nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <string>

#include "AssetsTestSupport.h"
#include "D3DX9/D3DX9Math.h"
#include "Dds.h"
#include "Scene/Camera.h"
#include "Scene/Scene.pb.h"

namespace {

ScenePack::Scene LoadTestPack() {
  ScenePack::Scene scene;
  const std::string bytes = hmtest::ReadFile(assetstest::TestScenePath("TestScene.SSS"));
  EXPECT_FALSE(bytes.empty());
  EXPECT_TRUE(scene.ParseFromString(bytes)) << "the pack misses a required field or does not parse";
  return scene;
}

struct V3 {
  float x, y, z;
};
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

int Stride(int fvf) {
  switch (fvf) {
    case 0x112: return 32;
    case 0x212: return 40;
    case 0x111C: return 48;
    case 0x280312: return 64;  // two four-float sets after the first: the swaying cut-outs
    default: return -1;
  }
}

struct Vertex {
  V3 p, n;
  float w[3];
  uint8_t bones[4];
};

Vertex Read(const ScenePack::Mesh& m, int i) {
  Vertex v{};
  const char* at = m.vertices().data() + static_cast<size_t>(i) * Stride(m.vertexformat());
  std::memcpy(&v.p, at, 12);
  if (m.vertexformat() == 0x111C) {
    std::memcpy(v.w, at + 12, 12);
    std::memcpy(v.bones, at + 24, 4);
    at += 16;
  }
  std::memcpy(&v.n, at + 12, 12);
  return v;
}

TEST(TestScenePack, MeshesAreConsistentAndFrontFacing) {
  const ScenePack::Scene scene = LoadTestPack();
  std::set<std::string> materials, objects, twoSided;
  for (const auto& m : scene.material()) {
    materials.insert(m.name());
    if (m.twosided()) twoSided.insert(m.name());
  }
  for (const auto& g : scene.geomobject()) objects.insert(g.object().name());
  int meshes = 0;
  for (const auto& g : scene.geomobject()) {
    SCOPED_TRACE(g.object().name());
    ASSERT_GE(g.object().matrixframe_size(), 1);
    for (int f = 0; f < g.meshframe_size(); ++f) {
      for (int k = 0; k < g.meshframe(f).mesh_size(); ++k) {
        const ScenePack::Mesh& m = g.meshframe(f).mesh(k);
        ++meshes;
        EXPECT_TRUE(materials.count(m.materialname())) << m.materialname();
        ASSERT_GT(Stride(m.vertexformat()), 0) << m.vertexformat();
        ASSERT_LE(m.numvertices(), 65535);
        ASSERT_EQ(m.vertices().size(), static_cast<size_t>(m.numvertices()) * Stride(m.vertexformat()));
        for (int i = 0; i < m.numvertices(); ++i) {
          const Vertex v = Read(m, i);
          ASSERT_NEAR(Dot(v.n, v.n), 1.0f, 1e-3f);
        }
        if (f > 0) {
          // Later frames are vertex-animation keys: same vertices, no index list.
          EXPECT_FALSE(m.has_numindices());
          EXPECT_EQ(m.numvertices(), g.meshframe(0).mesh(k).numvertices());
          EXPECT_GT(g.meshframe(f).time(), g.meshframe(f - 1).time());
          continue;
        }
        ASSERT_EQ(m.numindices() % 3, 0);
        ASSERT_EQ(m.indices().size(), static_cast<size_t>(m.numindices()) * 2);
        const uint16_t* idx = reinterpret_cast<const uint16_t*>(m.indices().data());
        int back = 0;
        for (int t = 0; t < m.numindices(); t += 3) {
          for (int c = 0; c < 3; ++c) ASSERT_LT(idx[t + c], m.numvertices());
          const Vertex a = Read(m, idx[t]), b = Read(m, idx[t + 1]), c = Read(m, idx[t + 2]);
          const V3 face = Cross(Sub(b.p, a.p), Sub(c.p, a.p));
          const V3 normal{a.n.x + b.n.x + c.n.x, a.n.y + b.n.y + c.n.y, a.n.z + b.n.z + c.n.z};
          // Clockwise seen from outside, in left-handed space: face normal along the vertex normals.
          if (Dot(face, face) > 1e-12f && Dot(face, normal) <= 0) ++back;
        }
        // Two-sided cards may carry upward normals for lighting; they are drawn from both sides.
        if (!twoSided.count(m.materialname())) {
          EXPECT_EQ(back, 0) << "triangles wound against their normals";
        }
      }
    }
  }
  EXPECT_GT(meshes, 10);
}

TEST(TestScenePack, MaterialsCarryEveryMapCombinationWithTheirImages) {
  const ScenePack::Scene scene = LoadTestPack();
  std::map<std::string, assetkit::DdsInfo> images;
  for (const auto& img : scene.textureimage()) {
    assetkit::DdsInfo info;
    ASSERT_TRUE(assetkit::ReadDdsInfo(std::vector<uint8_t>(img.data().begin(), img.data().end()), &info))
        << img.name();
    images[img.name()] = info;
  }
  const std::map<std::string, std::set<std::string>> expected = {
      {"Ground", {"Diffuse"}},
      {"Stone_wall", {"Diffuse", "Bump"}},
      {"House_plaster", {"Diffuse", "Light"}},
      {"Leaves", {"DiffuseAlpha"}},
      {"Metal_body", {"Diffuse", "Environment"}},
      {"Metal_lamp", {"Diffuse", "Bump", "Environment"}},
      {"Cloth", {"Diffuse"}},
  };
  std::map<std::string, std::set<std::string>> found;
  for (const auto& m : scene.material()) {
    SCOPED_TRACE(m.name());
    for (const auto& map : m.texturemap()) {
      found[m.name()].insert(map.typename_());
      ASSERT_EQ(map.texture_size(), 1);
      ASSERT_TRUE(images.count(map.texture(0))) << map.texture(0);
      const assetkit::DdsInfo& info = images[map.texture(0)];
      EXPECT_EQ(map.width(), info.width);
      EXPECT_EQ(map.height(), info.height);
      EXPECT_EQ(info.cube, map.typename_() == "Environment");
      if (map.typename_() == "Light") {
        EXPECT_EQ(map.texcoordchannel(), 1);
      }
    }
    if (m.has_metadata()) {
      EXPECT_TRUE(nlohmann::json::accept(m.metadata()));
    }
  }
  for (const auto& e : expected) EXPECT_EQ(found[e.first], e.second) << e.first;
  // The alpha-tested leaves, and the light map's mesh with its second coordinate set.
  for (const auto& m : scene.material()) {
    if (m.name() == "Leaves") {
      EXPECT_TRUE(m.twosided());
      EXPECT_EQ(m.alpharef(), 100);
    }
  }
  for (const auto& g : scene.geomobject()) {
    if (g.object().name() == "House01") {
      EXPECT_EQ(g.meshframe(0).mesh(0).vertexformat(), 0x212);
    }
  }
  ASSERT_TRUE(scene.has_metadata());
  EXPECT_EQ(nlohmann::json::parse(scene.metadata())["scene"], "TestScene");
  ASSERT_TRUE(scene.environment().has_ambient());
  ASSERT_EQ(scene.environment().ambientexcludedobject_size(), 1);
  EXPECT_EQ(scene.environment().ambientexcludedobject(0), "Skybox01");
}

TEST(TestScenePack, SkinnedAndVertexAnimatedObjectsAreComplete) {
  const ScenePack::Scene scene = LoadTestPack();
  std::set<std::string> objects;
  for (const auto& g : scene.geomobject()) objects.insert(g.object().name());
  bool skinned = false, animated = false;
  for (const auto& g : scene.geomobject()) {
    if (g.meshframe_size() > 2) {
      animated = true;
      EXPECT_EQ(g.object().name(), "Butterfly01");
    }
    if (g.meshframe_size() == 0) continue;
    for (const auto& m : g.meshframe(0).mesh()) {
      if (m.vertexformat() != 0x111C) continue;
      skinned = true;
      SCOPED_TRACE(g.object().name());
      ASSERT_EQ(m.bone_size(), 2);
      for (int b = 0; b < m.bone_size(); ++b) {
        EXPECT_TRUE(objects.count(m.bone(b).name())) << m.bone(b).name();
        EXPECT_EQ(m.bone(b).index(), b);
      }
      std::set<int> used;
      for (int i = 0; i < m.numvertices(); ++i) {
        const Vertex v = Read(m, i);
        EXPECT_NEAR(v.w[0] + v.w[1] + v.w[2], 1.0f, 1e-5f);
        for (int k = 0; k < 3; ++k) {
          if (v.w[k] > 0) {
            ASSERT_LT(v.bones[k], m.bone_size());
            used.insert(v.bones[k]);
          }
        }
      }
      EXPECT_EQ(used.size(), 2u) << "both bones drive some vertices";
    }
  }
  EXPECT_TRUE(skinned);
  EXPECT_TRUE(animated);
  // The upper bone swings: its matrix animation has keys at 33 ms spacing over two seconds.
  for (const auto& g : scene.geomobject()) {
    if (g.object().name() != "Arm01_bone1") continue;
    EXPECT_EQ(g.object().parentname(), "Arm01_bone0");
    EXPECT_EQ(g.object().animtimestart(), 0);
    EXPECT_EQ(g.object().animtimeend(), 2000);
    EXPECT_GT(g.object().matrixframe_size(), 50);
    // A frame at every key, off the 33 ms grid too, holding that key's pose (50 degrees about z).
    bool keyed = false;
    for (const auto& f : g.object().matrixframe()) {
      if (f.time() != 1000) continue;
      keyed = true;
      EXPECT_NEAR(f.matrix().values(0), std::cos(50 * 3.14159265f / 180), 1e-5f);
      EXPECT_NEAR(f.matrix().values(1), std::sin(50 * 3.14159265f / 180), 1e-5f);
    }
    EXPECT_TRUE(keyed) << "a frame at the key of 1000 ms";
  }
}

// Row-vector 4x4 helpers for the camera checks.
struct M4 {
  float m[16];
};
M4 FromRecord(const ScenePack::Matrix& r) {
  M4 out{};
  for (int i = 0; i < 16; ++i) out.m[i] = r.values(i);
  return out;
}
V3 Row(const M4& a, int r) { return {a.m[r * 4], a.m[r * 4 + 1], a.m[r * 4 + 2]}; }

TEST(TestScenePack, CamerasAndLightsLookWhereTheDescriptionPointsThem) {
  const ScenePack::Scene scene = LoadTestPack();
  ASSERT_EQ(scene.camera_size(), 2);
  struct Expect {
    const char* name;
    V3 target;  // what the camera looks at in its first frame
  };
  const Expect cameras[] = {{"Camera01_r_0_01", {0, 1, 2}}, {"Camera02_r_0_01", {1, 1, 3}}};
  for (int c = 0; c < 2; ++c) {
    const ScenePack::Camera& cam = scene.camera(c);
    SCOPED_TRACE(cam.object().name());
    EXPECT_EQ(cam.object().name(), cameras[c].name);
    ASSERT_GE(cam.object().matrixframe_size(), 2);
    EXPECT_EQ(cam.object().matrixframe(0).time(), 0);
    EXPECT_EQ(cam.object().animtimeend(), 6000);
    const M4 w = FromRecord(cam.object().matrixframe(0).matrix());
    // The camera looks along its negative local z axis, towards the target.
    const V3 eye = Row(w, 3);
    const V3 toTarget = Sub(cameras[c].target, eye);
    const V3 back = Row(w, 2);
    const float len = std::sqrt(Dot(toTarget, toTarget));
    EXPECT_NEAR(-Dot(back, toTarget) / len, 1.0f, 1e-3f);
    EXPECT_NEAR(Dot(Row(w, 0), Row(w, 1)), 0.0f, 1e-4f);
    EXPECT_GT(Row(w, 1).y, 0.5f) << "upright";
    // A perspective projection as the camera reads it back: fov 2 atan(1/_22), aspect _22/_11.
    const M4 p = FromRecord(cam.projectionmatrix());
    EXPECT_EQ(p.m[11], 1.0f);
    EXPECT_EQ(p.m[15], 0.0f);
    EXPECT_NEAR(p.m[5] / p.m[0], 1.7778f, 1e-3f);
    const float far = p.m[14] / (1 - p.m[10]), near = far - far / p.m[10];
    EXPECT_NEAR(near, 0.5f, 1e-3f);
    EXPECT_NEAR(far, 300.0f, 0.5f);
  }
  ASSERT_EQ(scene.light_size(), 2);
  const ScenePack::Light& sun = scene.light(0);
  EXPECT_EQ(sun.type(), ScenePack::Light::DIRECTIONAL);
  const M4 w = FromRecord(sun.object().matrixframe(0).matrix());
  const V3 back = Row(w, 2), pos = Row(w, 3);
  const float len = std::sqrt(Dot(pos, pos));
  EXPECT_NEAR(Dot(back, pos) / len, 1.0f, 1e-3f) << "the sun shines from (20, 30, -20) at the origin";
  const ScenePack::Light& lamp = scene.light(1);
  EXPECT_EQ(lamp.type(), ScenePack::Light::POINT);
  EXPECT_FLOAT_EQ(lamp.range(), 8.0f);
  ASSERT_EQ(lamp.excludedobject_size(), 1);
}

TEST(SceneTool, TwoRunsWriteTheSamePack) {
  const std::string dir = hmtest::MakeTempDir("packs");
  const std::string images = assetstest::TestScenePath("textures");
  const std::string description = assetstest::SourcePath("tests/Assets/TestScene/TestScene.scene");
  ASSERT_EQ(assetstest::RunTool("scenegen", {description, "--images", images, "--out", dir + "/a.SSS"}), 0);
  ASSERT_EQ(assetstest::RunTool("scenegen", {description, "--images", images, "--out", dir + "/b.SSS"}), 0);
  const std::string a = hmtest::ReadFile(dir + "/a.SSS");
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == hmtest::ReadFile(dir + "/b.SSS"));
  EXPECT_TRUE(a == hmtest::ReadFile(assetstest::TestScenePath("TestScene.SSS")));
}

// A few lines every bad description below shares, so that its faults are the only ones.
const char kPrelude[] =
    "image tex.dds\n"                  // 1
    "material Plain {\n"               // 2
    "  map Diffuse tex.dds\n"          // 3
    "}\n";                             // 4

TEST(SceneTool, MalformedDescriptionsFailWithFileAndLineAndWriteNothing) {
  struct Case {
    const char* body;  // from line 5 on
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"object A {\n  mesh material=Nope {\n    box 1 1 1\n  }\n}\n", 6, "unknown material 'Nope'"},
      {"material B {\n  map Diffuse absent.dds\n}\n", 6, "missing texture 'absent.dds'"},
      {"image gone.dds\n", 5, "missing texture file"},
      {"object Bone0 {\n}\nobject Bone1 {\n}\nobject Skin {\n  mesh material=Plain bones=Bone0,Bone1 {\n"
       "    box 1 1 1 bone=2\n  }\n}\n",
       11, "bone index 2 is past the skeleton of 2 bones"},
      {"object Skin {\n  mesh material=Plain bones=Ghost {\n    box 1 1 1 bone=0\n  }\n}\n", 6,
       "bone object 'Ghost' is not an object of the pack"},
      {"object A {\n  mesh material=Plain {\n    box 1 1 1 att=0,1,0\n  }\n}\n", 7, "has no option 'att'"},
      {"object A {\n  mesh material=Plain {\n    box 1 x 1\n  }\n}\n", 7, "'x' is not a number"},
      {"object A {\n  mesh material=Plain {\n    box 1 1 1\n}\n", 5, "never closed"},
      {"object A {\n  mesh material=Plain {\n    use Nothing\n  }\n}\n", 7, "unknown part 'Nothing'"},
      {"object A {\n  mesh material=Plain {\n    prism 1 profile=0,0,2,2,2,0,0,1\n  }\n}\n", 7, "profile crosses itself"},
      {"object A {\n  mesh material=Plain {\n    sphere 1 8 6 rough=0.6\n  }\n}\n", 7, "rough= must be from 0"},
      {"object A parent=Nobody {\n}\n", 5, "unknown parent 'Nobody'"},
      {"metadata {\"a\": \n", 5, "metadata is not valid JSON"},
      {"material C {\n  map Projection tex.dds\n}\n", 6, "unknown map type 'Projection'"},
      {"object A {\n  mesh material=Plain {\n    grid 1 1 255 255\n  }\n}\n", 7, "more than 65535"},
      {"object A {\n  path 0 100000000 step=1 {\n    point 0 0 0\n    point 1 0 0\n  }\n}\n", 5, "more than 100000"},
      {"object A {\n  key 0 at=0,0,0\n}\n", 6, "two keys or more"},
      {"camera C fov=200 {\n}\n", 5, "0 < fov < 180"},
      {"light L type=laser {\n}\n", 5, "light type 'laser'"},
      {"object A {\n  frames 4 400\n}\n", 6, "need a mesh"},
      {"teapot 1\n", 5, "unknown statement 'teapot'"},
      {"object Twin {\n}\nlight Twin {\n}\n", 7, "a second object, light or camera named 'Twin'"},
      {"up x\n", 5, "up is y or z"},
      {"object A {\n  at 0 0 0 ground=Nope\n}\n", 6, "unknown ground part 'Nope'"},
      {"part P {\n  box 1 1 1\n}\nobject A {\n  mesh material=Plain {\n    patch P 0 0 1 1\n  }\n}\n", 10,
       "patch: 'box' is not a heightfield"},
      {"part F {\n  heightfield 4 4 2 2\n}\nobject A {\n  mesh material=Plain {\n    patch F 5 5 6 6\n  }\n}\n", 10,
       "the patch holds no cell of the heightfield"},
      {"part F {\n  heightfield 4 4 2 2 simplify=0\n}\nobject A {\n  mesh material=Plain {\n    use F\n  }\n}\n", 6,
       "simplify=e takes a positive error in metres"},
      {"part F {\n  heightfield 4 4 2 2 simplify=0.1 keep=1,2,3\n}\nobject A {\n  mesh material=Plain {\n    use F\n  }\n}\n",
       6, "keep=x0,z0,x1,z1 takes four numbers"},
      {"object A {\n  mesh material=Plain {\n    scatter Q count=3 area=1,1 keepout=0,0\n  }\n}\n", 7, "unknown part 'Q'"},
      {"bake shade.dds receiver=Nobody light=L casters=A\n", 5, "unknown receiver 'Nobody'"},
      {"bake shade.dds size=100 receiver=A\n", 5, "a power of two"},
      {"light L type=directional {\n}\nobject A {\n  mesh material=Plain {\n    box 1 1 1\n  }\n}\n"
       "bake shade.dds receiver=A light=L casters=A\n",
       12, "no mesh with a second texture-coordinate set in 'A'"},
      {"object A {\n  mesh material=Plain uv2=1 {\n    box 1 1 1\n  }\n}\nbake shade.dds receiver=A light=Sun casters=A\n",
       10, "no light named 'Sun'"},
  };
  const std::string dir = hmtest::MakeTempDir("bad");
  // The one image the prelude embeds: a small DDS file.
  const std::vector<uint8_t> dds = assetkit::EncodeDds({assetkit::Image(4, 4)}, assetkit::DdsFormat::kDxt1, true);
  hmtest::WriteFile(dir + "/tex.dds", std::string(dds.begin(), dds.end()));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string description = dir + "/bad" + std::to_string(++n) + ".scene";
    hmtest::WriteFile(description, std::string(kPrelude) + c.body);
    const std::string out = dir + "/out" + std::to_string(n) + ".SSS";
    hmtest::WriteFile(out, "earlier pack");
    std::string errors;
    EXPECT_EQ(assetstest::RunTool("scenegen", {description, "--images", dir, "--out", out}, &errors), 1);
    const std::string where = description + ":" + std::to_string(c.line) + ": ";
    EXPECT_NE(errors.find(where), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_EQ(hmtest::ReadFile(out), "earlier pack") << "a failed run replaced the output";
  }
  // The prelude alone is a valid pack.
  hmtest::WriteFile(dir + "/good.scene", kPrelude);
  EXPECT_EQ(assetstest::RunTool("scenegen", {dir + "/good.scene", "--images", dir, "--out", dir + "/good.SSS"}), 0);
  ScenePack::Scene scene;
  EXPECT_TRUE(scene.ParseFromString(hmtest::ReadFile(dir + "/good.SSS")));
  EXPECT_EQ(scene.material_size(), 1);
}

// Builds <dir>/world.SSS from the description with the one image the prelude names, and reads it.
void BuildWorld(const std::string& dir, const std::string& description, ScenePack::Scene* pack) {
  const std::vector<uint8_t> dds = assetkit::EncodeDds({assetkit::Image(4, 4)}, assetkit::DdsFormat::kDxt1, true);
  hmtest::WriteFile(dir + "/tex.dds", std::string(dds.begin(), dds.end()));
  hmtest::WriteFile(dir + "/world.scene", description);
  ASSERT_EQ(assetstest::RunTool("scenegen", {dir + "/world.scene", "--images", dir, "--out", dir + "/world.SSS"}), 0);
  ASSERT_TRUE(pack->ParseFromString(hmtest::ReadFile(dir + "/world.SSS")));
}

// The product scene's ground: a z-up world where a box keeps its x, y and z sizes, a patch of the
// landscape lies on the landscape's own vertices, things placed with ground= stand on its surface,
// a scatter keeps out of its circles, and an included file's parts serve the including one.
// Each object's first mesh, by the object's name.
std::map<std::string, const ScenePack::Mesh*> FirstMeshes(const ScenePack::Scene& pack) {
  std::map<std::string, const ScenePack::Mesh*> meshes;
  for (const auto& g : pack.geomobject())
    if (g.meshframe_size()) meshes[g.object().name()] = &g.meshframe(0).mesh(0);
  return meshes;
}

// The solid shapes: a prism of a profile with notches (reflex corners, a run of points on one
// line) and lumpy spheres are closed (every edge of two triangles, once each way), their
// triangles wound as the box's, the prism's volume its profile's area times its depth; a rough
// sphere's radius varies and its normals point out, a smooth one's stays exact.
TEST(SceneTool, PrismsAndRoughSpheresAreClosedSolids) {
  const std::string dir = hmtest::MakeTempDir("solids");
  // An arch cut into the bottom of a 4 x 1 bar, a step down on its top: area 4 - 0.5 - 0.3.
  const char* notched = "0,0,1,0,1,0.5,2,0.5,2,0,3,0,4,0,4,0.7,3,0.7,3,1,0,1";
  ScenePack::Scene pack;
  BuildWorld(dir, std::string("up z\n") + kPrelude +
                      "object Bar {\n  mesh material=Plain {\n    prism 0.5 profile=" + notched + "\n  }\n}\n"
                      "object Flipped {\n  mesh material=Plain {\n    prism 0.5 profile=0,1,3,1,3,0.7,4,0.7,4,0,3,0,2,0,2,0.5,1,0.5,1,0,0,0\n  }\n}\n"
                      "object Box {\n  mesh material=Plain {\n    box 1 2 3\n  }\n}\n"
                      "object Rock {\n  mesh material=Plain {\n    sphere 1 18 11 rough=0.2 seed=5\n  }\n}\n"
                      "object Ball {\n  mesh material=Plain {\n    sphere 1 18 11\n  }\n}\n",
             &pack);
  if (HasFatalFailure()) return;
  std::map<std::string, const ScenePack::Mesh*> meshes = FirstMeshes(pack);
  ASSERT_EQ(meshes.size(), 5u);
  struct Solid {
    float volume = 0;
    int openEdges = 0;
  };
  auto solid = [](const ScenePack::Mesh& m) {
    Solid out;
    std::vector<uint32_t> idx(m.indices().size() / 2);
    for (size_t i = 0; i < idx.size(); ++i) {
      uint16_t v;
      std::memcpy(&v, m.indices().data() + 2 * i, 2);
      idx[i] = v;
    }
    // Edges by the places of their ends (a prism's faces and a sphere's seam repeat vertices).
    auto key = [&](uint32_t i) {
      const V3 p = Read(m, static_cast<int>(i)).p;
      return std::make_tuple(std::lround(p.x * 1e4), std::lround(p.y * 1e4), std::lround(p.z * 1e4));
    };
    std::map<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>, int> edges;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
      const V3 a = Read(m, static_cast<int>(idx[t])).p, b = Read(m, static_cast<int>(idx[t + 1])).p,
               c = Read(m, static_cast<int>(idx[t + 2])).p;
      out.volume += Dot(a, Cross(b, c)) / 6;
      const auto ka = key(idx[t]), kb = key(idx[t + 1]), kc = key(idx[t + 2]);
      if (ka == kb || kb == kc || kc == ka) continue;  // collapsed at a sphere's pole
      ++edges[{ka, kb}], ++edges[{kb, kc}], ++edges[{kc, ka}];
    }
    for (const auto& [edge, count] : edges) {
      const auto back = edges.find({edge.second, edge.first});
      if (count != 1 || back == edges.end() || back->second != 1) ++out.openEdges;
    }
    return out;
  };
  const Solid box = solid(*meshes["Box"]);
  ASSERT_EQ(box.openEdges, 0);
  ASSERT_NEAR(std::fabs(box.volume), 6, 1e-3);
  const float outward = box.volume > 0 ? 1.0f : -1.0f;
  for (const char* name : {"Bar", "Flipped"}) {
    SCOPED_TRACE(name);
    const Solid bar = solid(*meshes[name]);
    EXPECT_EQ(bar.openEdges, 0);
    EXPECT_NEAR(bar.volume * outward, (4 - 0.5f - 0.3f) * 0.5f, 1e-3) << "its ends cover the profile once";
    // The depth runs along the world's y; the profile's x and y are the world's x and z.
    float y0 = 1e9f, y1 = -1e9f, z1 = -1e9f;
    for (int i = 0; i < meshes[name]->numvertices(); ++i) {
      const V3 p = Read(*meshes[name], i).p;
      y0 = std::min(y0, p.y), y1 = std::max(y1, p.y), z1 = std::max(z1, p.z);
    }
    EXPECT_NEAR(y1 - y0, 0.5f, 1e-5);
    EXPECT_NEAR(z1, 1.0f, 1e-5);
  }
  const Solid ball = solid(*meshes["Ball"]), rock = solid(*meshes["Rock"]);
  EXPECT_EQ(ball.openEdges, 0);
  EXPECT_EQ(rock.openEdges, 0) << "the seam and the poles stay closed";
  EXPECT_GT(rock.volume * outward, 0.0f);
  float low = 1e9f, high = 0, lowBall = 1e9f, highBall = 0;
  for (int i = 0; i < meshes["Rock"]->numvertices(); ++i) {
    const Vertex v = Read(*meshes["Rock"], i);
    const float r = std::sqrt(Dot(v.p, v.p));
    low = std::min(low, r), high = std::max(high, r);
    EXPECT_GT(Dot(v.n, v.p), 0.3f * r) << "its normal points out";
  }
  for (int i = 0; i < meshes["Ball"]->numvertices(); ++i) {
    const V3 p = Read(*meshes["Ball"], i).p;
    lowBall = std::min(lowBall, std::sqrt(Dot(p, p))), highBall = std::max(highBall, std::sqrt(Dot(p, p)));
  }
  EXPECT_GT(high - low, 0.15f) << "lumpy";
  EXPECT_GT(low, 0.6f);
  EXPECT_LT(high, 1.3f);
  EXPECT_NEAR(lowBall, 1, 1e-4);
  EXPECT_NEAR(highBall, 1, 1e-4);
}

TEST(SceneTool, ZUpWorldsStandOnTheirHeightfield) {
  const std::string dir = hmtest::MakeTempDir("zup");
  hmtest::WriteFile(dir + "/ground.scene",
                    "part Field {\n  heightfield 20 20 8 8 height=2 seed=3 at=0,0,0.5 dip=2,3,6,1.5\n}\n"
                    "part Peg {\n  box 0.1 0.1 0.1 at=0,0,0.05\n}\n");
  ScenePack::Scene pack;
  BuildWorld(dir, std::string("up z\ninclude ground.scene\n") + kPrelude +
                    "object Land {\n  mesh material=Plain {\n    use Field\n  }\n}\n"
                    "object Patch {\n  mesh material=Plain {\n    patch Field -4 -6 3 1\n  }\n}\n"
                    "object Dry {\n  mesh material=Plain {\n    patch Field -4 -6 3 1 above=0\n  }\n}\n"
                    "object Brick {\n  mesh material=Plain {\n    box 1 2 3\n  }\n}\n"
                    "object Pegs {\n  mesh material=Plain {\n    use Peg at=5,-2.5,0 ground=Field\n"
                    "    scatter Peg count=200 area=16,16 ground=Field keepout=0,0,4\n  }\n}\n"
                    "object Post {\n  at -7.5 7.5 0 ground=Field\n}\n",
             &pack);
  if (HasFatalFailure()) return;
  std::map<std::string, const ScenePack::Mesh*> meshes = FirstMeshes(pack);
  ASSERT_EQ(meshes.size(), 5u);
  auto points = [](const ScenePack::Mesh& m) {
    std::vector<V3> p;
    for (int i = 0; i < m.numvertices(); ++i) p.push_back(Read(m, i).p);
    return p;
  };
  const std::vector<V3> land = points(*meshes["Land"]);
  // The landscape's vertex nearest a point of the ground plane, and how far it is.
  auto nearest = [&](float x, float y, float* d) {
    V3 best{};
    *d = 1e30f;
    for (const V3& v : land) {
      const float e = std::hypot(v.x - x, v.y - y);
      if (e < *d) { *d = e; best = v; }
    }
    return best;
  };
  // z is up: the landscape spans x and y, and its heights (noise, the dip) sit on z.
  float lowX = 1e9f, highX = -1e9f, lowY = 1e9f, highY = -1e9f, lowZ = 1e9f, highZ = -1e9f;
  for (const V3& v : land) {
    lowX = std::min(lowX, v.x), highX = std::max(highX, v.x);
    lowY = std::min(lowY, v.y), highY = std::max(highY, v.y);
    lowZ = std::min(lowZ, v.z), highZ = std::max(highZ, v.z);
  }
  EXPECT_NEAR(highX - lowX, 20, 1e-3);
  EXPECT_NEAR(highY - lowY, 20, 1e-3);
  EXPECT_LT(lowZ, -0.5f) << "the dip goes down in z";
  EXPECT_LT(highZ - lowZ, 5.0f);
  // Every vertex of the patch is a vertex of the landscape, over whole cells round the rectangle.
  const std::vector<V3> patch = points(*meshes["Patch"]);
  EXPECT_EQ(patch.size(), 5u * 5u) << "x -5..5 and y -7.5..2.5 in 2.5 m cells";
  // above=0 keeps the patch's triangles out of the dip: fewer of its vertices, all above 0.
  const std::vector<V3> dry = points(*meshes["Dry"]);
  EXPECT_GT(dry.size(), 0u);
  EXPECT_LT(dry.size(), patch.size()) << "the dip's cells are left out";
  for (const V3& v : dry) EXPECT_GT(v.z, 0.0f);
  for (const V3& v : patch) {
    float d;
    const V3 n = nearest(v.x, v.y, &d);
    EXPECT_LT(d, 1e-4f);
    EXPECT_NEAR(v.z, n.z, 1e-5f);
  }
  // The box's sizes are the world's.
  float box[3][2] = {{1e9f, -1e9f}, {1e9f, -1e9f}, {1e9f, -1e9f}};
  for (const V3& v : points(*meshes["Brick"])) {
    const float c[3] = {v.x, v.y, v.z};
    for (int k = 0; k < 3; ++k) box[k][0] = std::min(box[k][0], c[k]), box[k][1] = std::max(box[k][1], c[k]);
  }
  EXPECT_NEAR(box[0][1] - box[0][0], 1, 1e-5);
  EXPECT_NEAR(box[1][1] - box[1][0], 2, 1e-5);
  EXPECT_NEAR(box[2][1] - box[2][0], 3, 1e-5);
  // The peg placed on a landscape vertex stands on it; the scattered ones keep out of the circle.
  const std::vector<V3> pegs = points(*meshes["Pegs"]);
  ASSERT_EQ(pegs.size() % 24, 0u);
  float d;
  const V3 under = nearest(5, -2.5f, &d);
  ASSERT_LT(d, 1e-4f);
  float bottom = 1e9f;
  for (size_t i = 0; i < 24; ++i) bottom = std::min(bottom, pegs[i].z);
  EXPECT_NEAR(bottom, under.z, 1e-4f);
  EXPECT_LT(pegs.size() / 24, 201u);
  EXPECT_GT(pegs.size() / 24, 100u) << "the circle of radius 4 takes about a fifth of the 16 x 16 area";
  for (size_t i = 24; i < pegs.size(); ++i) EXPECT_GT(std::hypot(pegs[i].x, pegs[i].y), 3.9f);
  // The node stands on the landscape's corner vertex.
  for (const auto& g : pack.geomobject()) {
    if (g.object().name() != "Post") continue;
    const auto& m = g.object().matrixframe(0).matrix();
    const V3 corner = nearest(-7.5f, 7.5f, &d);
    ASSERT_LT(d, 1e-4f);
    EXPECT_NEAR(m.values(14), corner.z, 1e-4f);
  }
}

// A heightfield with simplify=e: far fewer triangles, the surface within e of the full grid at
// every grid point, the kept rectangle's cells as the grid has them, every triangle facing up and
// the sheet covered once.
TEST(SceneTool, ASimplifiedHeightfieldStaysWithinItsErrorAndKeepsItsRectangle) {
  const std::string dir = hmtest::MakeTempDir("simplify");
  const std::string field = "heightfield 40 40 32 32 height=0.3 seed=3 cells=2 octaves=2 at=0,0,0.5 dip=2,3,6,1.5";
  ScenePack::Scene pack;
  BuildWorld(dir, std::string("up z\n") + kPrelude + "part Full {\n  " + field + "\n}\npart Merged {\n  " + field +
                      " simplify=0.02 keep=-5,-4,6,5\n}\n"
                      "object Full {\n  mesh material=Plain {\n    use Full\n  }\n}\n"
                      "object Merged {\n  mesh material=Plain {\n    use Merged\n  }\n}\n",
             &pack);
  if (HasFatalFailure()) return;
  std::map<std::string, const ScenePack::Mesh*> meshes = FirstMeshes(pack);
  ASSERT_EQ(meshes.size(), 2u);
  const ScenePack::Mesh& full = *meshes["Full"];
  const ScenePack::Mesh& merged = *meshes["Merged"];
  ASSERT_EQ(full.numvertices(), 33 * 33);
  ASSERT_EQ(merged.indices().size(), static_cast<size_t>(merged.numindices()) * 2);
  EXPECT_LT(merged.numindices() * 2, full.numindices()) << "fewer than half the triangles";
  const uint16_t* idx = reinterpret_cast<const uint16_t*>(merged.indices().data());
  std::vector<V3> tri;
  for (int t = 0; t < merged.numindices(); ++t) tri.push_back(Read(merged, idx[t]).p);
  // Facing up (clockwise seen from above in this left-handed space: the face normal up), none
  // upright, covering 40 x 40 once (no gap, no overlap).
  double area = 0;
  for (size_t t = 0; t < tri.size(); t += 3) {
    const V3 face = Cross(Sub(tri[t + 1], tri[t]), Sub(tri[t + 2], tri[t]));
    EXPECT_GT(face.z, 1e-3f) << "triangle " << t / 3 << " faces down or stands upright";
    area += face.z / 2;
  }
  EXPECT_NEAR(area, 40.0 * 40.0, 1e-2);
  // No crack: every edge inside the sheet joins two triangles (a vertex on a neighbour's edge is
  // a vertex of that neighbour too).
  std::map<std::pair<int, int>, int> edges;
  for (int t = 0; t < merged.numindices(); t += 3)
    for (int k = 0; k < 3; ++k) {
      const int a = idx[t + k], b = idx[t + (k + 1) % 3];
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
  int open = 0;
  for (const auto& e : edges) {
    const V3 a = Read(merged, e.first.first).p, b = Read(merged, e.first.second).p;
    const bool outline = (std::fabs(std::fabs(a.x) - 20) < 1e-4f && std::fabs(b.x - a.x) < 1e-4f) ||
                         (std::fabs(std::fabs(a.y) - 20) < 1e-4f && std::fabs(b.y - a.y) < 1e-4f);
    if (e.second != (outline ? 1 : 2)) ++open;
  }
  EXPECT_EQ(open, 0) << "edges joined to one triangle inside the sheet, or to three";
  // The merged surface's height over (x, y): the triangle holding the point, interpolated.
  auto height = [&](float x, float y, bool* found) {
    for (size_t t = 0; t < tri.size(); t += 3) {
      const V3 &a = tri[t], &b = tri[t + 1], &c = tri[t + 2];
      const float d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
      const float l0 = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
      const float l1 = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
      const float l2 = 1 - l0 - l1;
      if (l0 >= -1e-4f && l1 >= -1e-4f && l2 >= -1e-4f) {
        *found = true;
        return l0 * a.z + l1 * b.z + l2 * c.z;
      }
    }
    *found = false;
    return 0.0f;
  };
  std::set<std::tuple<float, float, float>> kept;
  for (int i = 0; i < merged.numvertices(); ++i) {
    const V3 p = Read(merged, i).p;
    kept.insert({p.x, p.y, p.z});
  }
  float worst = 0;
  int inside = 0;
  for (int i = 0; i < full.numvertices(); ++i) {
    const V3 p = Read(full, i).p;
    bool found = false;
    const float z = height(p.x, p.y, &found);
    ASSERT_TRUE(found) << "no merged triangle over " << p.x << ", " << p.y;
    worst = std::max(worst, std::fabs(z - p.z));
    if (p.x >= -5 && p.x <= 6 && p.y >= -4 && p.y <= 5) {
      ++inside;
      EXPECT_TRUE(kept.count({p.x, p.y, p.z})) << "grid vertex " << p.x << ", " << p.y << " is gone";
    }
  }
  EXPECT_EQ(inside, 9 * 8) << "the grid vertices over x -5..6 and y -4..5";
  EXPECT_LE(worst, 0.02f) << "the merged surface strays " << worst << " m from the grid";
  EXPECT_GT(worst, 0.0f) << "nothing was merged";
}

// The grey of a DXT1 texel of the top mip level (the mean of its channels, 0..1).
float Dxt1Grey(const std::string& dds, int width, int x, int y) {
  const size_t block = 128 + (size_t(y / 4) * (width / 4) + size_t(x / 4)) * 8;
  if (block + 8 > dds.size()) return -1;
  uint16_t c[2];
  uint32_t bits;
  std::memcpy(c, dds.data() + block, 4);
  std::memcpy(&bits, dds.data() + block + 4, 4);
  float grey[4];
  for (int k = 0; k < 2; ++k)
    grey[k] = ((c[k] >> 11) / 31.0f + ((c[k] >> 5) & 63) / 63.0f + (c[k] & 31) / 31.0f) / 3;
  grey[2] = c[0] > c[1] ? (2 * grey[0] + grey[1]) / 3 : (grey[0] + grey[1]) / 2;
  grey[3] = c[0] > c[1] ? (grey[0] + 2 * grey[1]) / 3 : 0;
  return grey[(bits >> (2 * ((y % 4) * 4 + x % 4))) & 3];
}

// A box on a flat field under a low sun: the baked map over the field's second set is darker on
// the sun's far side of the box (its shadow), unshaded (0.5) on the near side and far away, and
// the bake is embedded under its name.
TEST(SceneTool, BakedShadeFallsOnTheSunsFarSideOfTheCasters) {
  // The field spans x and y from -16 to 16; the light travels towards +x, 30 degrees down.
  ScenePack::Scene scene;
  BuildWorld(hmtest::MakeTempDir("bake"), std::string("up z\n") + kPrelude +
                    "material Shaded {\n  map Diffuse tex.dds\n  map Diffuse2 shade.dds channel=1\n}\n"
                    "object Field {\n  mesh material=Shaded uv2=1 {\n    grid 32 32 16 16\n  }\n}\n"
                    "object Block {\n  at 0 0 1\n  mesh material=Plain {\n    box 2 2 2\n  }\n}\n"
                    "light Sun type=directional {\n  at -17.3 0 10\n  lookat 0 0 0\n}\n"
                    "bake shade.dds receiver=Field light=Sun casters=Block size=64 sun=0.5 sky=0.3\n",
             &scene);
  if (HasFatalFailure()) return;
  std::string shade;
  for (const auto& image : scene.textureimage())
    if (image.name() == "shade.dds") shade = image.data();
  ASSERT_FALSE(shade.empty()) << "the bake is embedded";
  // World (x, y) to the map's texel: the second set runs over the mesh's extent, v from its far y.
  auto at = [&](float x, float y) { return Dxt1Grey(shade, 64, int((x + 16) / 32 * 64), int((16 - y) / 32 * 64)); };
  EXPECT_LT(at(3, 0), 0.33f) << "in the block's shadow, down the light";
  EXPECT_GT(at(-4, 0), 0.42f) << "up the light, only the sky the block hides";
  EXPECT_NEAR(at(-12, 10), 0.5f, 0.03f) << "far from the block: unshaded";
  EXPECT_NEAR(at(12, -10), 0.5f, 0.03f);
}

// The renderer's own Camera, built from the pack's records, looks where the description aimed:
// the target at the centre of the picture, up upwards, the camera's right to the right; and an
// orthographic camera reads back its width, height and planes.
TEST(TestScenePack, TheRenderersCamerasSeeWhatTheDescriptionAimedAt) {
  const ScenePack::Scene scene = LoadTestPack();
  const D3DXVECTOR3 targets[] = {{0, 1, 2}, {1, 1, 3}};
  ASSERT_EQ(scene.camera_size(), 2);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(scene.camera(c).object().name());
    Camera camera(scene.camera(c));
    camera.Update(identity);
    camera.UpdateViewMatrix();
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &camera.m_View, &camera.m_Projection);
    auto project = [&](const D3DXVECTOR3& p) {
      D3DXVECTOR3 out;
      D3DXVec3TransformCoord(&out, &p, &viewProjection);
      return out;
    };
    const D3DXVECTOR3 centre = project(targets[c]);
    EXPECT_NEAR(centre.x, 0.0f, 1e-3f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-3f);
    EXPECT_GT(centre.z, 0.0f);
    EXPECT_LT(centre.z, 1.0f);
    EXPECT_GT(project(targets[c] + D3DXVECTOR3(0, 1, 0)).y, 0.05f) << "upside down";
    const D3DXVECTOR3 right(camera.m_WorldMatrix._11, camera.m_WorldMatrix._12, camera.m_WorldMatrix._13);
    EXPECT_GT(project(targets[c] + right).x, 0.05f) << "mirrored";
    EXPECT_NEAR(camera.m_fNearPlane, 0.5f, 1e-3f);
    EXPECT_NEAR(camera.m_fFarPlane, 300.0f, 0.5f);
    EXPECT_FALSE(camera.m_bOrthographic);
  }

  const std::string dir = hmtest::MakeTempDir("ortho");
  hmtest::WriteFile(dir + "/ortho.scene",
                    "camera Camera_shadow_global_01 ortho=33,19 near=2 far=120 {\n  at 0 60 0\n"
                    "  lookat 0 0 0 up=0,0,1\n}\n");
  ASSERT_EQ(assetstest::RunTool("scenegen", {dir + "/ortho.scene", "--out", dir + "/ortho.SSS"}), 0);
  ScenePack::Scene ortho;
  ASSERT_TRUE(ortho.ParseFromString(hmtest::ReadFile(dir + "/ortho.SSS")));
  ASSERT_EQ(ortho.camera_size(), 1);
  Camera camera(ortho.camera(0));
  EXPECT_TRUE(camera.m_bOrthographic);
  EXPECT_NEAR(camera.m_fOrthoWidth, 33.0f, 1e-3f);
  EXPECT_NEAR(camera.m_fOrthoHeight, 19.0f, 1e-3f);
  EXPECT_NEAR(camera.m_fNearPlane, 2.0f, 1e-3f);
  EXPECT_NEAR(camera.m_fFarPlane, 120.0f, 1e-2f);
}

}  // namespace

// The authoring view: the test pack from its first camera shows sky above and grass below, and
// a camera the pack lacks is an error naming it.
TEST(PackView, DrawsThePackFromItsCamera) {
  const std::string dir = hmtest::MakeTempDir("view");
  const std::string png = dir + "/view.png";
  ASSERT_EQ(assetstest::RunTool("packview", {assetstest::TestScenePath("TestScene.SSS"), "--camera", "Camera01_r_0_01",
                                             "--size", "160x90", "--out", png}),
            0);
  const std::string bytes = hmtest::ReadFile(png);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  ASSERT_EQ(image.width, 160u);
  ASSERT_EQ(image.height, 90u);
  const uint8_t* top = &rgb[(2 * 160 + 80) * 3];
  const uint8_t* bottom = &rgb[(87 * 160 + 80) * 3];
  EXPECT_GT(top[2], top[0]) << "sky";
  EXPECT_GT(bottom[1], bottom[2]) << "grass";
  std::string errors;
  EXPECT_EQ(assetstest::RunTool("packview", {assetstest::TestScenePath("TestScene.SSS"), "--camera", "Nobody", "--out",
                                             dir + "/none.png"},
                                &errors),
            1);
  EXPECT_NE(errors.find("no camera 'Nobody'"), std::string::npos) << errors;
}
