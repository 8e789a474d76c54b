// Scene packs written through the generated classes, read back by ParsePack and Load: objects,
// parents, cameras, lights, materials, meshes, the environment and the progress reports.
#include <gtest/gtest.h>

#include <algorithm>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Material.h"
#include "SceneFixture.h"

namespace hmtest {
namespace {

D3DXMATRIX Projection() {
  D3DXMATRIX m;
  D3DXMatrixPerspectiveFovLH(&m, 1.0f, 4.0f / 3.0f, 0.1f, 100.0f);
  return m;
}

// Two images, two materials, four geometry objects, two lights, two cameras, an environment.
ScenePack::Scene VillagePack() {
  ScenePack::Scene pack;
  for (const char* name : {"stone.dds", "glass.png"}) {
    ScenePack::TextureImage* image = pack.add_textureimage();
    image->set_name(name);
    image->set_data("not read unless a map names it");
  }
  AddMaterial(&pack, "Stone");
  AddMaterial(&pack, "Glass")->set_alpharef(40);
  // The three offsets add up along the parent chain: (10, 0, 0), (0, 1, 0) and (0, 0, 2) put the
  // window at (10, 1, 2) in the world.
  AddQuadObject(&pack, "House", "", "Stone", Translation(10, 0, 0));
  AddQuadObject(&pack, "Door", "House", "Stone", Translation(0, 1, 0));
  // No material is called "Missing" and, below, no object is called "Nobody". These two records
  // exercise the fallbacks for unresolved names.
  AddQuadObject(&pack, "Window", "Door", "Missing", Translation(0, 0, 2));
  AddQuadObject(&pack, "Stray", "Nobody", "");
  // Added ahead of "Lamp" so that pack order and name order differ, which lets the test tell which
  // one the light list follows.
  AddLight(&pack, "Sun Light.001", ScenePack::Light::DIRECTIONAL);
  AddLight(&pack, "Lamp")->add_excludedobject("Door");
  // Cam02 comes before Cam01 on purpose: the active camera must be the first in the pack, not the
  // first by name.
  AddCamera(&pack, "Cam02", Translation(0, 0, -10), Projection());
  AddCamera(&pack, "Cam01", Translation(0, 0, -20), Projection());
  ScenePack::Environment* env = pack.mutable_environment();
  // Blue above 1 and alpha 0 are deliberate, to show that the colour is clamped and made opaque.
  SetColor(env->mutable_ambient(), 0.5f, 0.25f, 1.5f, 0);
  env->add_ambientexcludedobject("Window");
  pack.set_metadata("{\"exporter\": \"test\"}");
  return pack;
}

TEST_F(SceneTest, PackRoundTripsIntoTheScene) {
  WritePack("Village.SSS", VillagePack());
  Scene scene(m_pDevice);
  // 2 images + 2 materials + 4 geometry objects + 2 lights + 2 cameras = 12. The environment and
  // the metadata do not count.
  EXPECT_EQ(scene.ParsePack("Village.SSS"), 12);
  RecordingProgress progress;
  scene.Load("Village.SSS", &progress);

  ASSERT_EQ(progress.m_Reports.size(), 12u);
  // One report per item, with the index running from 0 to 11, so it never equals the total.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(progress.m_Reports[i], std::make_pair(i, 12));
  // Load uses up the record that ParsePack kept.
  EXPECT_TRUE(scene.m_ParsedPacks.empty());
  EXPECT_EQ(scene.m_Name, "Village.SSS");

  // The map is walked in name order, and the root is not among its entries.
  std::vector<std::string> names;
  for (auto& entry : scene.m_Objects) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Cam01", "Cam02", "Door", "House", "Lamp", "Stray", "Sun Light.001",
                                              "Window"}));

  GeomObject* house = scene.GetGeomObject("House");
  GeomObject* door = scene.GetGeomObject("Door");
  GeomObject* window = scene.GetGeomObject("Window");
  GeomObject* stray = scene.GetGeomObject("Stray");
  // Stops the test here, because the checks below dereference all four pointers.
  ASSERT_TRUE(house && door && window && stray);
  EXPECT_EQ(house->m_pParent, scene.m_pRoot);
  EXPECT_EQ(door->m_pParent, house);
  EXPECT_EQ(window->m_pParent, door);
  // An unknown parent name leaves the object under the root instead of dropping it.
  EXPECT_EQ(stray->m_pParent, scene.m_pRoot);
  // World matrices are valid when Load returns.
  EXPECT_FLOAT_EQ(window->GetPosition()->x, 10);
  EXPECT_FLOAT_EQ(window->GetPosition()->y, 1);
  EXPECT_FLOAT_EQ(window->GetPosition()->z, 2);

  // Cameras: the first of the pack is active; lookups keep to their kind.
  EXPECT_EQ(scene.GetActiveCameraName(), "Cam02");
  EXPECT_NE(scene.FindCamera("Cam01"), nullptr);
  EXPECT_EQ(scene.FindCamera("Lamp"), nullptr);
  EXPECT_EQ(scene.GetGeomObject("Cam01"), nullptr);

  // Lights in name order, enabled and numbered; the lamp does not light the door.
  ASSERT_EQ(scene.m_Lights.size(), 2u);
  EXPECT_EQ(scene.m_Lights[0]->m_Name, "Lamp");
  EXPECT_EQ(scene.m_Lights[1]->m_Name, "Sun Light.001");
  EXPECT_EQ(scene.m_Lights[1]->m_nLightIndex, 1);
  EXPECT_TRUE(scene.m_Lights[0]->m_bEnabled);
  EXPECT_EQ(scene.m_pLightSystem->m_Lights, scene.m_Lights);
  // The excluded name in the light's record ends up as a light pointer on the object, so the
  // object carries the list, not the light.
  EXPECT_EQ(door->m_ExcludedLights, std::vector<Light*>{scene.m_Lights[0]});
  EXPECT_TRUE(house->m_ExcludedLights.empty());

  // Materials by name; an unknown name gets a material of its own, outside the map.
  ASSERT_NE(scene.FindMaterial("Stone"), nullptr);
  EXPECT_EQ(scene.FindMaterial("Glass")->m_nAlphaRef, 40);
  ASSERT_EQ(house->GetNumMeshes(), 1u);
  EXPECT_EQ(house->GetMesh(0)->GetMaterial(), scene.FindMaterial("Stone"));
  ASSERT_NE(window->GetMesh(0)->GetMaterial(), nullptr);
  EXPECT_EQ(window->GetMesh(0)->GetMaterial()->GetName(), "Missing");
  EXPECT_EQ(scene.FindMaterial("Missing"), nullptr);

  // Meshes: vertices and triangles as written, buffers named after their object.
  Mesh* mesh = house->GetMesh(0);
  EXPECT_EQ(mesh->GetNumVertices(), 4u);
  EXPECT_EQ(mesh->GetNumTriangles(), 2u);
  EXPECT_EQ(mesh->GetFVF(), 0x112u);
  EXPECT_EQ(mesh->m_pVertexBuffer->GetName(), "House_mesh00");
  EXPECT_EQ(house->GetNumParts(), 1u);
  // Four quads with one mesh and one part each.
  EXPECT_EQ(scene.m_RenderQueue.GetParts().size(), 4u);

  // Environment: opaque ambient colour for every object but the excluded one.
  EXPECT_EQ(scene.m_AmbientColor, D3DCOLOR_ARGB(255, 128, 64, 255));
  EXPECT_TRUE(house->m_bAmbientEnabled);
  EXPECT_EQ(house->m_AmbientColor, D3DCOLOR_ARGB(255, 128, 64, 255));
  EXPECT_FALSE(window->m_bAmbientEnabled);
}

TEST_F(SceneTest, SecondLoadOfAPackRegistersNothing) {
  WritePack("Village.SSS", VillagePack());
  Scene scene(m_pDevice);
  scene.Load("Village.SSS", nullptr);  // parsed by Load itself
  ASSERT_EQ(scene.m_Objects.size(), 8u);
  // Counted before the second load, so a refused duplicate left hanging under the root would show
  // up as a larger number.
  const size_t rootChildren = scene.m_pRoot->m_Children.size();
  // Marks the end of the log so that only messages from the second load are searched.
  const size_t mark = LogMark();
  scene.Load("Village.SSS", nullptr);
  const std::string log = LogSince(mark);
  EXPECT_EQ(scene.m_Objects.size(), 8u);
  EXPECT_NE(log.find("ERROR: object \"House\" already exists in the scene!"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: object \"Lamp\" already exists in the scene!"), std::string::npos) << log;
  // The refused copies are out of the tree: nothing updates or draws them.
  EXPECT_EQ(scene.m_pRoot->m_Children.size(), rootChildren);
  EXPECT_EQ(scene.m_Lights.size(), 2u);
  EXPECT_EQ(scene.m_RenderQueue.GetParts().size(), 4u);
  EXPECT_EQ(scene.GetActiveCameraName(), "Cam02");
}

TEST_F(SceneTest, LaterPacksHangUnderEarlierObjectsAndKeepTheCamera) {
  WritePack("Village.SSS", VillagePack());
  ScenePack::Scene extra;
  // The parent is not in this pack, so its name has to be looked up among objects that are already
  // in the scene.
  AddQuadObject(&extra, "Chimney", "House", "", Translation(0, 5, 0));
  // "Cam00" sorts before the active "Cam02" and is loaded later, so neither name order nor the
  // latest load may change the active camera.
  AddCamera(&extra, "Cam00", Translation(0, 0, 0), Projection());
  WritePack("Extra.SSS", extra);
  Scene scene(m_pDevice);
  scene.Load("Village.SSS", nullptr);
  scene.Load("Extra.SSS", nullptr);
  GeomObject* chimney = scene.GetGeomObject("Chimney");
  ASSERT_NE(chimney, nullptr);
  EXPECT_EQ(chimney->m_pParent, scene.GetGeomObject("House"));
  // The house stands at y = 0, so the chimney's own offset of 5 is also its world height.
  EXPECT_FLOAT_EQ(chimney->GetPosition()->y, 5);
  EXPECT_EQ(scene.GetActiveCameraName(), "Cam02");
  EXPECT_EQ(scene.m_FirstPackName, "Village.SSS");
}

TEST_F(SceneTest, MissingPackLeavesTheSceneEmpty) {
  Scene scene(m_pDevice);
  // A pack that cannot be read counts zero items. Load is then called for the same name and must
  // report the failure itself, without any progress call or leftover parsed record.
  EXPECT_EQ(scene.ParsePack("Nowhere.SSS"), 0);
  const size_t mark = LogMark();
  RecordingProgress progress;
  scene.Load("Nowhere.SSS", &progress);
  EXPECT_NE(LogSince(mark).find("FAILED to load scene file: Nowhere.SSS"), std::string::npos);
  EXPECT_TRUE(scene.m_Objects.empty());
  EXPECT_TRUE(progress.m_Reports.empty());
  EXPECT_TRUE(scene.m_ParsedPacks.empty());
  EXPECT_EQ(scene.GetActiveCameraName(), "");
}

// Relies on a protobuf rule: serialized messages joined end to end parse as one, with repeated
// fields appended. The hand-written object thus becomes the second geometry object after "Plain".
TEST_F(SceneTest, PackedAndUnpackedMatricesReadAlike) {
  ScenePack::Scene pack;
  AddQuadObject(&pack, "Plain", "", "", Translation(1, 2, 3));
  std::string bytes;
  ASSERT_TRUE(pack.SerializeToString(&bytes));
  // The same object with its matrix written packed (tag 0x0A, length 64).
  ScenePack::Scene packed;
  // Only the serialized name is taken from this record; the matrix and the framing around it are
  // put together by hand below.
  ScenePack::GeomObject* g = packed.add_geomobject();
  g->mutable_object()->set_name("Packed");
  std::string matrix = "\x0a\x40";
  D3DXMATRIX m = Translation(1, 2, 3);
  matrix.append(reinterpret_cast<const char*>(&m._11), 64);
  // The length 3 is given because the literal contains a zero byte. 08 00 is field 1 with value 0,
  // the key's time, and 12 opens field 2, the matrix. The matrix takes 2 + 64 = 66 bytes, so the
  // frame takes 3 + 1 + 66 = 70.
  std::string frame = std::string("\x08\x00\x12", 3) + std::string(1, char(matrix.size())) + matrix;
  std::string props;
  g->object().SerializeToString(&props);
  // Each length is written as one byte, which is a valid varint only below 128. Adding more keys
  // or a much longer name would need two-byte lengths here and in the two enclosing records.
  props += "\x2a" + std::string(1, char(frame.size())) + frame;
  std::string record = "\x0a" + std::string(1, char(props.size())) + props;
  bytes += "\x1a" + std::string(1, char(record.size())) + record;
  WriteBytes("Packed.SSS", bytes);
  Scene scene(m_pDevice);
  scene.Load("Packed.SSS", nullptr);
  ASSERT_NE(scene.GetGeomObject("Plain"), nullptr);
  ASSERT_NE(scene.GetGeomObject("Packed"), nullptr);
  // Compared bit for bit, since both encodings carry the same floats and reading them should
  // involve no arithmetic.
  EXPECT_EQ(std::memcmp(&scene.GetGeomObject("Plain")->m_LocalMatrix, &scene.GetGeomObject("Packed")->m_LocalMatrix,
                        sizeof(D3DXMATRIX)),
            0);
}

}  // namespace
}  // namespace hmtest
