// Packs that lie: every bad record is refused with a line naming the pack and the record, the
// rest of the pack loads, and nothing reads outside its data (run under AddressSanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "SceneFixture.h"
#include "Scene/GeomObject.h"

namespace hmtest {
namespace {

// One good object, one light, and whatever the case adds or breaks.
ScenePack::Scene BasePack() {
  // The good object and the lamp come first in their lists, so a geometry object or light added by
  // a case has index 1. The expected log lines rely on that.
  ScenePack::Scene pack;
  AddQuadObject(&pack, "Good", "", "");
  AddLight(&pack, "Lamp");
  return pack;
}

ScenePack::GeomObject* AddBad(ScenePack::Scene* pack) { return AddQuadObject(pack, "Bad", "", ""); }

// Position, three weights, four palette bytes, normal, one texture set: 48 bytes.
std::string SkinnedVertices(BYTE firstIndex) {
  // Three vertices, each put together from 24 bytes of position and weights, 4 index bytes and 20
  // bytes of normal and texture coordinates. The whole weight sits on the first index, and vertex
  // 0 alone takes `firstIndex`, so a bad value is reported for vertex 0.
  std::string v;
  for (int i = 0; i < 3; ++i) {
    const float f[11] = {float(i), 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};  // position, weights, normal, uv
    std::string bytes(reinterpret_cast<const char*>(f), 24);
    const BYTE indices[4] = {BYTE(i == 0 ? firstIndex : 0), 255, 255, 255};
    bytes.append(reinterpret_cast<const char*>(indices), 4);
    bytes.append(reinterpret_cast<const char*>(f + 6), 20);
    v += bytes;
  }
  return v;
}

// One row of the table: how to make the file, and what the scene and the log must show after
// loading it.
struct HostileCase {
  const char* what;
  std::function<std::string()> bytes;  // the whole file
  std::vector<std::string> registered;  // geometry objects that must be there
  std::vector<std::string> absent;
  const char* logged;  // a line the log must hold ("" for none)
};

std::string Serialized(const std::function<void(ScenePack::Scene*)>& change) {
  ScenePack::Scene pack = BasePack();
  change(&pack);
  std::string bytes;
  // The partial form is needed because some cases leave out a required field, such as the light's
  // type. The normal call insists on complete messages.
  pack.SerializePartialToString(&bytes);
  return bytes;
}

// Two kinds of outcome run through the table. A bad mesh is refused on its own and its object
// "Bad" is still registered, whereas a bad key matrix or key order refuses the whole object. Each
// row changes one thing about a valid pack, so the logged reason can be tied to it.
std::vector<HostileCase> Cases() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
      {"vertex count past the data",
       [] { return Serialized([](ScenePack::Scene* p) { AddBad(p)->mutable_meshframe(0)->mutable_mesh(0)->set_numvertices(1000); }); },
       {"Good", "Bad"}, {}, "Hostile.SSS: object \"Bad\" mesh 0 refused: 1000 vertices"},
      {"vertex format without a vertex size, and no vertex bytes",
       [] {
         return Serialized([](ScenePack::Scene* p) {
           ScenePack::Mesh* m = AddBad(p)->mutable_meshframe(0)->mutable_mesh(0);
           m->set_vertexformat(0x912);  // nine texture sets
           // With a vertex size of 0 and no bytes, a plain check of count times size against the
           // data would pass as 0 <= 0. The format has to be refused for itself.
           m->set_vertices("");
         });
       },
       {"Good", "Bad"}, {}, "mesh 0 refused: vertex format 0x912 has no vertex size"},
      {"index count past the data",
       [] { return Serialized([](ScenePack::Scene* p) { AddBad(p)->mutable_meshframe(0)->mutable_mesh(0)->set_numindices(600); }); },
       {"Good", "Bad"}, {}, "mesh 0 refused: 600 indices in 12 bytes"},
      {"index past the vertices",
       [] {
         return Serialized([](ScenePack::Scene* p) {
           ScenePack::Mesh* m = AddBad(p)->mutable_meshframe(0)->mutable_mesh(0);
           std::string i = m->indices();
           // Indices are 16 bits wide, low byte first, so byte 4 is the low half of the third
           // index. It becomes 9, while the four vertices allow 0 to 3.
           i[4] = 9;
           m->set_indices(i);
         });
       },
       {"Good", "Bad"}, {}, "mesh 0 refused: index 9 of 4 vertices"},
      {"no vertices",
       [] { return Serialized([](ScenePack::Scene* p) { AddBad(p)->mutable_meshframe(0)->mutable_mesh(0)->set_numvertices(-5); }); },
       {"Good", "Bad"}, {}, "mesh 0 refused: -5 vertices"},
      {"vertex format that cannot be drawn",
       [] { return Serialized([](ScenePack::Scene* p) { AddBad(p)->mutable_meshframe(0)->mutable_mesh(0)->set_vertexformat(0x104); }); },
       {"Good", "Bad"}, {}, "vertex format 0x104 is not drawable"},
      {"NaN key",
       [nan] {
         return Serialized([nan](ScenePack::Scene* p) {
           // One NaN among the values of one key is enough to refuse the object.
           AddBad(p)->mutable_object()->mutable_matrixframe(0)->mutable_matrix()->set_values(12, nan);
         });
       },
       {"Good"}, {"Bad"}, "Hostile.SSS: geomObject 1 \"Bad\" refused: key matrix is not finite"},
      {"keys out of order",
       [] {
         return Serialized([](ScenePack::Scene* p) {
           ScenePack::ObjectProperties* o = AddBad(p)->mutable_object();
           // The times are out of order on purpose: 50 follows 100.
           AddKey(o, 100, Translation(0, 0, 0));
           AddKey(o, 50, Translation(0, 0, 0));
         });
       },
       {"Good"}, {"Bad"}, "geomObject 1 \"Bad\" refused: key times do not increase"},
      {"bone index past the table",
       [] {
         return Serialized([](ScenePack::Scene* p) {
           ScenePack::Mesh* m = AddBad(p)->mutable_meshframe(0)->mutable_mesh(0);
           m->set_vertexformat(0x111C);
           m->set_numvertices(3);
           // Vertex 0 asks for bone 3, but the table below gets a single bone, with index 0.
           m->set_vertices(SkinnedVertices(3));
           m->set_numindices(3);
           // The length is given because the data contains zero bytes; without it the string would
           // end at the first one. These are the 16-bit indices 0, 1, 2.
           m->set_indices(std::string("\0\0\1\0\2\0", 6));
           ScenePack::Bone* b = m->add_bone();
           b->set_name("Good");
           b->set_index(0);
         });
       },
       {"Good", "Bad"}, {}, "vertex 0 uses bone 3, which the mesh does not have"},
      {"palette index out of range",
       [] {
         return Serialized([](ScenePack::Scene* p) {
           ScenePack::Mesh* m = AddBad(p)->mutable_meshframe(0)->mutable_mesh(0);
           m->set_vertexformat(0x111C);
           m->set_numvertices(3);
           // The vertices are valid this time and use bone 0, so the bone's own palette index is
           // the one thing wrong.
           m->set_vertices(SkinnedVertices(0));
           m->set_numindices(3);
           m->set_indices(std::string("\0\0\1\0\2\0", 6));
           ScenePack::Bone* b = m->add_bone();
           b->set_name("Good");
           // The vertices hold palette indices in single bytes, so 300 could never be addressed.
           b->set_index(300);
         });
       },
       {"Good", "Bad"}, {}, "bone \"Good\" has palette index 300"},
      {"light without its type",
       [] { return Serialized([](ScenePack::Scene* p) { AddLight(p, "Broken")->clear_type(); }); },
       {"Good"}, {"Broken"}, "Hostile.SSS: light 1 \"\" refused: incomplete or malformed"},
      {"camera with a short projection",
       [] {
         return Serialized([](ScenePack::Scene* p) {
           ScenePack::Camera* c = p->add_camera();
           SetProperties(c->mutable_object(), "Lens");
           // The projection matrix gets one value instead of sixteen.
           c->mutable_projectionmatrix()->add_values(1);
         });
       },
       {"Good"}, {"Lens"}, "camera 0 \"Lens\" refused: projection has 1 values"},
      {"parents in a loop",
       [] {
         return Serialized([](ScenePack::Scene* p) {
           // Each names the other as its parent, and Egg does not exist yet when Hen is read. Both
           // objects stay registered; what is refused is the link that would close the loop.
           AddQuadObject(p, "Hen", "Egg", "");
           AddQuadObject(p, "Egg", "Hen", "");
         });
       },
       {"Good", "Hen", "Egg"}, {}, "cannot hang under"},
      {"two objects of one name",
       [] { return Serialized([](ScenePack::Scene* p) { AddQuadObject(p, "Good", "", ""); }); },
       {"Good"}, {}, "ERROR: object \"Good\" already exists in the scene!"},
      {"vertex animation whose frames differ",
       [] {
         return Serialized([](ScenePack::Scene* p) {
           ScenePack::GeomObject* g = AddBad(p);
           ScenePack::MeshFrame* f = g->add_meshframe();
           f->set_time(100);
           ScenePack::Mesh* m = f->add_mesh();
           m->set_vertexformat(0x112);
           // Two vertices against the four of the first frame. The 64 bytes set below fit two
           // vertices of 32 bytes, so the mesh is consistent in itself and fails on the comparison
           // between frames.
           m->set_numvertices(2);
           m->set_vertices(std::string(64, '\0'));
         });
       },
       {"Good", "Bad"}, {}, "vertex animation refused: frames do not match"},
      {"truncated stream",
       [] {
         const std::string whole = Serialized([](ScenePack::Scene* p) { AddBad(p); });
         // The missing 20 bytes fall into the last record, the lamp. The two objects stored before
         // it are complete and must load.
         return whole.substr(0, whole.size() - 20);
       },
       {"Good", "Bad"}, {"Lamp"}, "Hostile.SSS: truncated after"},
      {"length past the end",
       [] { return Serialized([](ScenePack::Scene*) {}) + std::string("\x1a\xff\xff\xff\x7f", 5); },
       {"Good"}, {}, "FAILED to parse scene file: Hostile.SSS"},
      {"empty file", [] { return std::string(); }, {}, {"Good"}, ""},
      {"noise", [] { return std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x02", 13); }, {}, {"Good"},
       "FAILED to parse scene file: Hostile.SSS"},
  };
}

// The parameter is a row number, not the row, so the test and the function that names it look up
// the same entry of Cases().
class HostilePack : public SceneTest, public testing::WithParamInterface<size_t> {};

TEST_P(HostilePack, LoadsWhatIsValidAndRefusesTheRest) {
  const HostileCase c = Cases()[GetParam()];
  SCOPED_TRACE(c.what);
  WriteBytes("Hostile.SSS", c.bytes());
  Scene scene(m_pDevice);
  // Taken after the scene is built, so the log text examined below starts with the parsing of the
  // pack.
  const size_t mark = LogMark();
  scene.ParsePack("Hostile.SSS");
  scene.Load("Hostile.SSS", nullptr);
  const std::string log = LogSince(mark);
  for (const std::string& name : c.registered) EXPECT_NE(scene.FindObject(name), nullptr) << name << "\n" << log;
  for (const std::string& name : c.absent) EXPECT_EQ(scene.FindObject(name), nullptr) << name;
  // An empty string means that the row expects no particular line.
  if (*c.logged) { EXPECT_NE(log.find(c.logged), std::string::npos) << log; }
  // The lamp is in every pack built from BasePack and must survive a bad neighbour. Exempt are
  // rows that list it as absent and rows that register nothing at all, such as the empty file and
  // the noise.
  const bool lampLost = std::find(c.absent.begin(), c.absent.end(), "Lamp") != c.absent.end();
  if (!c.registered.empty() && !lampLost) { EXPECT_NE(scene.FindObject("Lamp"), nullptr) << log; }
  // What loaded also draws and updates, and takes the walk surface's collision trees and rays.
  scene.Render();
  for (const auto& entry : scene.m_Objects) {
    // The cast below is valid for geometry objects alone, which report type 0; the map also holds
    // lights and possibly cameras.
    if (entry.second->GetType() != 0) continue;
    GeomObject* pGeom = static_cast<GeomObject*>(entry.second);
    pGeom->BuildCollisionTrees();
    D3DXVECTOR3 hit;
    // The result is ignored. What counts is that trees and rays get through objects whose meshes
    // were refused, without reading outside their data.
    pGeom->IntersectRay(&hit, D3DXVECTOR3(0, 0, -5), D3DXVECTOR3(0, 0, 1));
  }
}

// The range is taken from the table's size, so a new row becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Packs, HostilePack, testing::Range<size_t>(0, Cases().size()),
                         [](const testing::TestParamInfo<size_t>& i) {
                           std::string name = Cases()[i.param].what;
                           for (char& ch : name) {
                             // Test names may hold letters, digits and underscores: "NaN key"
                             // becomes "NaN_key". The cast matters because isalnum is undefined
                             // for negative values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace hmtest
