// The product scene's packs through the renderer's scene-pack reader, loaded as the product scene
// loads them (the main, units, rabbit and butterfly packs into one scene, the sky into its own):
// no warning line, every record counted, and every name the product scene looks for there with
// the type and shape it needs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "AssetsTestSupport.h"
#include "DepthShadows.h"
#include "Engine/EffectManager.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "SceneAssetsSupport.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"
#include "common/HeadlessDevice.h"

namespace {

class Progress : public Scene::CLoadingProgressHandler {
 public:
  void OnLoadingProgress(int, int) override { ++calls; }
  int calls = 0;
};

class ScenePacks : public hmtest::HeadlessDeviceTest {
 protected:
  void SetUp() override {
    HeadlessDeviceTest::SetUp();
    const std::string before = g_Log.GetText();
    main_ = std::make_unique<Scene>(m_pDevice);
    sky_ = std::make_unique<Scene>(m_pDevice);
    for (const std::string& name : sceneassets::PackNames()) {
      Scene& into = name == "Skybox.sss" ? *sky_ : *main_;
      const ScenePack::Scene pack = sceneassets::ReadPack(name);
      const int records = pack.textureimage_size() + pack.material_size() + pack.geomobject_size() +
                          pack.light_size() + pack.camera_size();
      EXPECT_EQ(into.ParsePack(name), records) << name;
      Progress progress;
      into.Load(name, &progress);
      EXPECT_EQ(progress.calls, records) << name;
      for (const auto& m : pack.material()) EXPECT_NE(into.FindMaterial(m.name()), nullptr) << name << ": " << m.name();
      for (const auto& g : pack.geomobject())
        EXPECT_NE(into.GetGeomObject(g.object().name()), nullptr) << name << ": " << g.object().name();
    }
    main_->m_pRoot->UpdateHierarchy();
    sky_->m_pRoot->UpdateHierarchy();
    faults_ = assetstest::FaultLines(g_Log.GetText().substr(before.size()));
  }
  // The effect manager keeps the meta-effects it compiled, shaders included, as the renderer's
  // does until its clean-up: it goes before the device.
  void TearDown() override {
    main_.reset();
    sky_.reset();
    EffectManager::DeleteInstance();
    HeadlessDeviceTest::TearDown();
  }

  std::vector<GeomObject*> Geoms(Scene& scene, const std::string& pattern) {
    std::vector<GeomObject*> found;
    for (Object* o : scene.FindObjects(pattern))
      if (o->GetType() == 0) found.push_back(static_cast<GeomObject*>(o));
    return found;
  }
  // The map names the first mesh's material uses.
  static bool FirstMaterialUses(GeomObject* g, const char* map) {
    if (!g || g->GetNumMeshes() == 0 || !g->GetMesh(0)->GetMaterial()) return false;
    return g->GetMesh(0)->GetMaterial()->m_Effect.IsMapInUse(GetMapId(map));
  }
  static D3DXVECTOR3 Position(Object* o) { return o ? *o->GetPosition() : D3DXVECTOR3(1e9f, 1e9f, 1e9f); }

  std::unique_ptr<Scene> main_, sky_;
  std::vector<std::string> faults_;
};

TEST_F(ScenePacks, LoadWithoutAWarningLine) {
  EXPECT_TRUE(faults_.empty()) << faults_.size() << " fault lines, the first: " << faults_[0];
}

// Names and patterns of the main scene, each with what its user needs of it.
TEST_F(ScenePacks, EveryNameTheSceneLooksForHasItsShape) {
  struct Case {
    const char* pattern;
    const char* kind;
    std::function<bool(const std::vector<GeomObject*>&)> check;
  };
  auto withMeshes = [](const std::vector<GeomObject*>& all) {
    for (GeomObject* g : all)
      if (g->GetNumMeshes() == 0) return false;
    return !all.empty();
  };
  auto one = [](const std::vector<GeomObject*>& all) { return all.size() == 1; };
  const Case cases[] = {
      {"Dummy_sound_river.*", "geometry objects, one river sound each", [](auto& all) { return !all.empty(); }},
      {"Walk_surface_01", "the walk surface, with its mesh", withMeshes},
      {"Box_navzone.*", "navigation boxes", withMeshes},
      {"Sun_billboard_01", "the sun, its first material with a Diffuse map",
       [](auto& all) { return all.size() == 1 && FirstMaterialUses(all[0], "Diffuse"); }},
      {"Water01", "the pond, its first material with a Bump map",
       [](auto& all) { return all.size() == 1 && FirstMaterialUses(all[0], "Bump"); }},
      {"Water_cubemap", "the water's cube-map object", withMeshes},
      {"Underwater_.*", "refracted objects", withMeshes},
      {"Underwater_Land_sight01_01", "the land seen through the water", one},
      {"Abovewater_.*", "reflected-only objects", withMeshes},
      {"(Duck|Swan|Bird)[0-9]*", "birds on the pond", withMeshes},
      {"Boat[0-9]+", "rocking boats", withMeshes},
      {".*_waterclip.*", "water clips", withMeshes},
      {"Landscape01", "the landscape", withMeshes},
      {"House01.001", "the house, with the door and window metal",
       [](auto& all) {
         std::set<std::string> materials;
         for (GeomObject* g : all)
           for (unsigned i = 0; i < g->GetNumMeshes(); ++i) materials.insert(g->GetMesh(i)->GetMaterial()->m_Name);
         return materials.count("Bump_Doors_01") && materials.count("Bump_Windows_01");
       }},
      {"Pickup_01", "the pickup in Bump_pickup_01",
       [](auto& all) { return all.size() == 1 && all[0]->GetMesh(0)->GetMaterial()->m_Name == "Bump_pickup_01"; }},
      {"Lamp01", "the lamp: a glass mesh and a plain one",
       [](auto& all) {
         if (all.size() != 1 || all[0]->GetNumMeshes() < 2) return false;
         bool glass = false, plain = false;
         for (unsigned i = 0; i < all[0]->GetNumMeshes(); ++i)
           (all[0]->GetMesh(i)->GetMaterial()->m_Name == "Glass_lamp 01" ? glass : plain) = true;
         return glass && plain;
       }},
      {"Dummy_butterfly.*", "butterfly templates: the first child is the flapping body",
       [](auto& all) {
         std::set<std::string> materials;
         for (GeomObject* dummy : all) {
           if (dummy->m_Children.empty() || dummy->m_Children[0]->GetType() != 0) return false;
           GeomObject* body = static_cast<GeomObject*>(dummy->m_Children[0]);
           if (!std::regex_match(body->m_Name + "_01", std::regex("Butterfly\\d\\d_\\d\\d"))) return false;
           if (body->m_MeshFrames.size() < 2 || body->GetNumMeshes() == 0) return false;
           if (!FirstMaterialUses(body, "Diffuse") && !FirstMaterialUses(body, "DiffuseAlpha")) return false;
           materials.insert(body->GetMesh(0)->GetMaterial()->m_Name);
         }
         return all.size() >= 2 && materials.size() == all.size();
       }},
      {"(Son|Daughter|Rabbit_01|Rabbit_01_[0-9]+|Dog_sit|Dog_eat|Father_sit|Mother_sit|Father_hug|Mother_hug)",
       "the units: eight, skinned", [](auto& all) {
         for (GeomObject* g : all)
           for (unsigned i = 0; i < g->GetNumMeshes(); ++i)
             if (g->GetMesh(i)->m_Bones.empty()) return false;
         return all.size() == 8;
       }},
  };
  for (const Case& c : cases) {
    const std::vector<GeomObject*> found = Geoms(*main_, c.pattern);
    EXPECT_TRUE(c.check(found)) << c.pattern << " (" << c.kind << "): " << found.size() << " found";
  }
  const std::vector<GeomObject*> sky = Geoms(*sky_, "Skybox.*");
  ASSERT_EQ(sky.size(), 1u);
  EXPECT_TRUE(FirstMaterialUses(sky[0], "Diffuse"));
}

// Objects found by exact name, of any kind, and where they stand.
TEST_F(ScenePacks, MarkersStandWhereTheirUsersNeedThem) {
  for (const char* name : {"Dummy_sound_bells01", "Dummy_sun01", "Dummy_meter01", "Dummy_meter02",
                           "Butterflyarea_center01", "Butterflyarea_height01", "Butterflyarea_radius01",
                           "Dog_sit_armature#Dog_photoHead"})
    EXPECT_NE(main_->FindObject(name), nullptr) << name;
  const D3DXVECTOR3 meter = Position(main_->FindObject("Dummy_meter02")) - Position(main_->FindObject("Dummy_meter01"));
  EXPECT_NEAR(D3DXVec3Length(&meter), 1.0f, 1e-4f);
  const D3DXVECTOR3 centre = Position(main_->FindObject("Butterflyarea_center01"));
  D3DXVECTOR3 radius = Position(main_->FindObject("Butterflyarea_radius01")) - centre;
  D3DXVECTOR3 height = Position(main_->FindObject("Butterflyarea_height01")) - centre;
  EXPECT_GE(D3DXVec3Length(&radius), 1.0f);
  EXPECT_GT(height.z, 0.1f) << "the flight cylinder rises from its centre";
  // The sun's lens flares sit where the billboard is.
  const D3DXVECTOR3 sun = Position(main_->FindObject("Dummy_sun01")) - Position(main_->FindObject("Sun_billboard_01"));
  EXPECT_LT(D3DXVec3Length(&sun), 1.0f);
  // The heads with their view dummies.
  for (const char* person : {"Daughter", "Son", "Father_hug", "Father_sit", "Mother_hug", "Mother_sit"}) {
    const std::string p = person;
    const std::string head = p == "Daughter" || p == "Son" ? p + "_armature#CC_Base_NeckTwist02"
                             : p.rfind("Father", 0) == 0  ? p + "_armature#Father_sit Head"
                                                          : p + "_armature#Mother_sit Head";
    EXPECT_NE(main_->FindObject(head), nullptr) << head;
    EXPECT_NE(main_->FindObject(p + "_viewdirection_dummy"), nullptr) << person;
  }
  // The sky encloses every camera path by far more than a unit.
  GeomObject* skybox = sky_->GetGeomObject("Skybox01");
  ASSERT_NE(skybox, nullptr);
  D3DXVECTOR3 low, high;
  skybox->GetMesh(0)->GetBoundingBoxMin(&low, skybox->m_WorldMatrix);
  skybox->GetMesh(0)->GetBoundingBoxMax(&high, skybox->m_WorldMatrix);
  const ScenePack::Scene pack = sceneassets::ReadPack("Hollowmere.SSS");
  for (const auto& c : pack.camera()) {
    for (const auto& f : c.object().matrixframe()) {
      const float x = f.matrix().values(12), y = f.matrix().values(13), z = f.matrix().values(14);
      EXPECT_TRUE(x > low.x + 1 && x < high.x - 1 && y > low.y + 1 && y < high.y - 1 && z > low.z + 1 && z < high.z - 1)
          << c.object().name() << " at " << f.time() << " ms";
    }
  }
}

// Camera groups numbered from 1 without a gap, each camera animated from 0 ms along a path; the
// orthographic shadow camera; a light for the water's glint.
TEST_F(ScenePacks, CamerasFormContiguousGroupsOfAnimatedShots) {
  const ScenePack::Scene pack = sceneassets::ReadPack("Hollowmere.SSS");
  const std::regex rule("Camera(\\d+)(_[sr])?_(\\d+)(c(\\d+))?.*");
  std::map<int, int> groups;
  for (const auto& c : pack.camera()) {
    const std::string& name = c.object().name();
    std::smatch m;
    if (!std::regex_match(name, m, rule)) {
      EXPECT_EQ(name, "Camera_shadow_global_01") << "the only camera outside the naming rule";
      continue;
    }
    ++groups[std::stoi(m[1].str())];
    const auto& frames = c.object().matrixframe();
    ASSERT_GE(frames.size(), 2) << name;
    EXPECT_EQ(frames[0].time(), 0) << name;
    float length = 0;
    for (int i = 1; i < frames.size(); ++i) {
      const auto& a = frames[i - 1].matrix().values();
      const auto& b = frames[i].matrix().values();
      length += std::sqrt((b[12] - a[12]) * (b[12] - a[12]) + (b[13] - a[13]) * (b[13] - a[13]) +
                          (b[14] - a[14]) * (b[14] - a[14]));
    }
    EXPECT_GT(length, 1.0f) << name << " travels along its path";
  }
  ASSERT_GE(groups.size(), 2u);
  int expected = 1;
  for (const auto& g : groups) {
    EXPECT_EQ(g.first, expected++) << "groups are numbered from 1 without a gap";
    EXPECT_GE(g.second, 2) << "group " << g.first;
  }
  Camera* shadow = main_->FindCamera("Camera_shadow_global_01");
  ASSERT_NE(shadow, nullptr);
  EXPECT_TRUE(shadow->m_bOrthographic);
  EXPECT_GT(shadow->m_fOrthoWidth, 1.0f);
  EXPECT_GT(shadow->m_fOrthoHeight, 1.0f);
  EXPECT_GE(pack.light_size(), 1);
}

// The shadow lists as the scene's design gives them, line by line and in order; a line whose
// object our scene lacks matches nothing.
const std::map<std::string, std::vector<std::string>>& DescribedShadowLists() {
  static const std::map<std::string, std::vector<std::string>> kLists = {
      {"Shadows_ToUnits_Casters.txt",
       {"BigTree_bark01", "Handrails01", "Son", "Daughter", "Rabbit_01(_[0-9]*)?", "Father_sit", "Mother_sit",
        "Father_hug", "Mother_hug", "Dog_sit", "Dog_eat", "Lightstands01", "Poplar01", "Cupressus01", "Bush01"}},
      {"Shadows_FromUnits_Receivers.txt",
       {"Landscape01", "Grass_inside_01", "Egg_big_01", "Egg_big_02", "Bench01", "Eggs_ground_01", "Pickup_01",
        "BigTree_bark01", "House01.001 clone_material"}},
      {"Shadows_ToUnits_Receivers.txt", {"Units"}},
      {"Shadows_FromUnits_Casters.txt", {"Units"}}};
  return kLists;
}

TEST(SceneLists, TheShadowListsAreTheDescribedOnes) {
  for (const auto& list : DescribedShadowLists()) EXPECT_EQ(sceneassets::ListLines(list.first), list.second) << list.first;
}

// Every line of the lists the scene reads names at least one object of the loaded scene, except
// the shadow lists' lines that the scene's own description ships ("Units" names no object here).
TEST_F(ScenePacks, EveryListLineNamesAnObject) {
  std::map<std::string, std::set<std::string>> described;
  for (const auto& list : DescribedShadowLists()) described[list.first].insert(list.second.begin(), list.second.end());
  for (const char* list : {"alphablend_disable.txt", "fog_disable.txt", "Leaves.txt", "UnderwaterObjects.txt",
                           "AbovewaterObjects.txt", "Shadows_ToUnits_Casters.txt", "Shadows_FromUnits_Receivers.txt",
                           "Shadows_ToUnits_Receivers.txt", "Shadows_FromUnits_Casters.txt"}) {
    const std::vector<std::string> lines = sceneassets::ListLines(list);
    EXPECT_FALSE(lines.empty()) << list;
    const auto shipped = described.find(list);
    for (const std::string& line : lines) {
      if (line[0] == '[') continue;  // a leaf group's name
      if (shipped != described.end() && shipped->second.count(line)) continue;
      const std::string pattern = line.substr(0, line.find(' '));
      EXPECT_FALSE(Geoms(*main_, pattern).empty()) << list << ": " << line;
    }
  }
}

// With the shipped lists every mesh of a caster is drawn once into the landscape group's depth
// texture: the walkers cast through the units' own pattern, and its caster list ("Units") does not
// name them again. (The units group's list names the units that its pattern adds too.)
TEST_F(ScenePacks, TheShadowListsQueueEveryCasterOnce) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadControlFile());
  DepthShadows shadows;
  ASSERT_TRUE(shadows.InitDepthShadows(main_.get(), &tuning, m_pDevice));
  for (DepthShadowGroup* group : {&shadows.m_Landscape}) {
    std::map<std::pair<GeomObject*, unsigned>, int> drawn;
    for (RenderQueueObjectPart* part : group->m_Casters.GetParts())
      if (auto* mesh = dynamic_cast<GeomObjectPart*>(part)) ++drawn[{mesh->m_pOwner, mesh->m_uMeshIndex}];
    std::set<std::string> casters;
    for (const auto& entry : drawn) {
      casters.insert(entry.first.first->Object::GetName());
      EXPECT_EQ(entry.second, 1) << entry.first.first->Object::GetName() << " mesh " << entry.first.second;
    }
    for (const char* walker : {"Son", "Daughter"}) EXPECT_TRUE(casters.count(walker)) << walker;
  }
}

// A bone's matrix at a keyframe time relative to its unit (the unit's own frame left out): the
// product of the local keyframes up the armature. A bone without a frame at that time holds its
// first one.
D3DXMATRIX InUnit(const Object* pBone, const Object* pUnit, float time) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  for (const Object* o = pBone; o && o != pUnit; o = o->m_pParent) {
    D3DXMATRIX local = Object::GetMatrixFrame(o, 0)->m_Matrix;
    for (unsigned i = 0; i < o->GetNumMatrixFrames(); ++i)
      if (Object::GetMatrixFrame(o, i)->m_fTime == time) local = Object::GetMatrixFrame(o, i)->m_Matrix;
    m = m * local;
  }
  return m;
}

// The walking children over their walk cycle (the "walk" range of the units pack), in each one's
// own frame (facing +y): a leg is thigh and shin, an arm upper arm and forearm, each end as far
// from its joint as that joint from the one above. The knee bends while the foot swings forward
// and stays nearly straight while it pushes back; each hand moves against the foot of its side;
// over the idle range every bone holds the pose the meshes are built in.
TEST_F(ScenePacks, TheWalkersBendTheirKneesAsALegSwingsAndSwingTheirArmsAgainstTheirLegs) {
  const nlohmann::json meta = nlohmann::json::parse(sceneassets::ReadPack("Units.SSS").metadata());
  // The ranges in milliseconds, the keyframes' times in seconds.
  const float walkStart = float(meta["walk"][0]) / 1000, walkEnd = float(meta["walk"][1]) / 1000;
  const float idleStart = float(meta["idle"][0]) / 1000, idleEnd = float(meta["idle"][1]) / 1000;
  for (const char* name : {"Son", "Daughter"}) {
    SCOPED_TRACE(name);
    const std::string walker = name;
    const Object* pUnit = main_->FindObject(walker);
    ASSERT_NE(pUnit, nullptr);
    auto bone = [&](const std::string& name) {
      const Object* o = main_->FindObject(walker + "_armature#CC_Base_" + name);
      EXPECT_NE(o, nullptr) << name;
      return o;
    };
    for (const char* side : {"L", "R"}) {
      SCOPED_TRACE(side);
      const std::string s = side;
      const Object *pThigh = bone(s + "_Thigh"), *pCalf = bone(s + "_Calf");
      const Object *pUpper = bone(s + "_Upperarm"), *pFore = bone(s + "_Forearm");
      ASSERT_TRUE(pThigh && pCalf && pUpper && pFore);
      auto origin = [&](const Object* o, float t) {
        const D3DXMATRIX m = InUnit(o, pUnit, t);
        return D3DXVECTOR3(m._41, m._42, m._43);
      };
      // The end below a joint, carried by the lower bone from its first (built) pose.
      auto end = [&](const Object* pUpperBone, const Object* pLower, float t) {
        const D3DXVECTOR3 joint = origin(pLower, 0);
        const D3DXVECTOR3 built = joint + (joint - origin(pUpperBone, 0));
        D3DXMATRIX inverse, m = InUnit(pLower, pUnit, 0);
        D3DXMatrixInverse(&inverse, nullptr, &m);
        m = inverse * InUnit(pLower, pUnit, t);
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &built, &m);
        return p;
      };
      const D3DXVECTOR3 hipToKnee = origin(pCalf, 0) - origin(pThigh, 0);
      const float leg = 2 * D3DXVec3Length(&hipToKnee);
      std::vector<float> times;
      for (unsigned i = 0; i < pThigh->GetNumMatrixFrames(); ++i) {
        const float t = Object::GetMatrixFrame(pThigh, i)->m_fTime;
        if (t >= walkStart && t < walkEnd) times.push_back(t);
      }
      ASSERT_GE(times.size(), 20u) << "the walk is keyed";
      std::vector<float> reach, foot, hand;
      for (float t : times) {
        const D3DXVECTOR3 hipToAnkle = end(pThigh, pCalf, t) - origin(pThigh, t);
        reach.push_back(D3DXVec3Length(&hipToAnkle) / leg);
        foot.push_back(hipToAnkle.y);
        hand.push_back((end(pUpper, pFore, t) - origin(pThigh, t)).y);
      }
      // Swing: the foot moves forward relative to the hip; stance: back.
      float swingShortest = 2, stanceLongest = 0;
      const size_t n = times.size();
      for (size_t i = 0; i < n; ++i) {
        const float ahead = foot[(i + 1) % n] - foot[(i + n - 1) % n];
        if (ahead > 0) swingShortest = std::min(swingShortest, reach[i]);
        if (ahead < 0) stanceLongest = std::max(stanceLongest, reach[i]);
      }
      std::printf("%s %s: hip to ankle %.2f-%.2f of the leg in the swing, up to %.2f in the stance\n", walker.c_str(),
                  side, swingShortest, *std::max_element(reach.begin(), reach.end()), stanceLongest);
      EXPECT_LT(swingShortest, 0.9f) << "the knee bends as the leg swings through";
      EXPECT_GT(stanceLongest, 0.97f) << "and straightens under the body";
      float footMean = 0, handMean = 0;
      for (size_t i = 0; i < n; ++i) {
        footMean += foot[i] / float(n);
        handMean += hand[i] / float(n);
      }
      float both = 0, footSquare = 0, handSquare = 0;
      for (size_t i = 0; i < n; ++i) {
        both += (foot[i] - footMean) * (hand[i] - handMean);
        footSquare += (foot[i] - footMean) * (foot[i] - footMean);
        handSquare += (hand[i] - handMean) * (hand[i] - handMean);
      }
      const float handReach = *std::max_element(hand.begin(), hand.end()) - *std::min_element(hand.begin(), hand.end());
      std::printf("%s %s: the hand swings %.2f m, its correlation with the foot %.2f\n", walker.c_str(), side,
                  handReach, both / std::sqrt(footSquare * handSquare + 1e-12f));
      EXPECT_GT(handReach, 0.1f * leg) << "the arm swings";
      EXPECT_LT(both, -0.8f * std::sqrt(footSquare * handSquare)) << "the hand moves against the foot";
      for (const Object* o : {pThigh, pCalf, pUpper, pFore})
        for (unsigned i = 0; i < o->GetNumMatrixFrames(); ++i) {
          const Object::TMatrixFrame f = *Object::GetMatrixFrame(o, i);
          if (f.m_fTime < idleStart || f.m_fTime >= idleEnd) continue;
          const D3DXMATRIX built = Object::GetMatrixFrame(o, 0)->m_Matrix;
          for (int k = 0; k < 16; ++k) EXPECT_NEAR(f.m_Matrix.m[k / 4][k % 4], built.m[k / 4][k % 4], 1e-5f) << o->GetName() << " at " << f.m_fTime;
        }
    }
  }
}

}  // namespace
