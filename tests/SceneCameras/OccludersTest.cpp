// Occluders: the rectangle taken from an object's mesh, the occlusion volume built for the
// camera, and which boxes it hides.
#include <gtest/gtest.h>

#include <memory>

#include "Scene/CControlledCamera.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Occluders.h"
#include "Scene/PackBuilder.h"
#include "Scene/Scene.pb.h"
#include "Utils/CLogFile.h"

namespace {

typedef D3DXVECTOR3 V;

// An object with one mesh holding the given points (position-only vertices, one triangle each
// three points).
std::unique_ptr<GeomObject> MakeObject(const std::string& name, const std::vector<V>& points) {
  ScenePack::GeomObject record;
  hmtest::SetProperties(record.mutable_object(), name);
  ScenePack::MeshFrame* frame = record.add_meshframe();
  frame->set_time(0);
  std::vector<WORD> indices;
  for (size_t i = 0; i < points.size(); ++i) indices.push_back(WORD(i));
  hmtest::SetMeshData(frame->add_mesh(), D3DFVF_XYZ, points.data(), points.size() * sizeof(V), int(points.size()),
                      indices);
  return std::make_unique<GeomObject>(record, nullptr);
}

// A wall from x -10 to 10 and z 0 to 10 standing at y = 20: a flat rectangle in the object's
// xy plane, turned upright and moved.
std::unique_ptr<GeomObject> MakeWall() {
  auto wall = MakeObject("WallOccluder01", {V(-10, 0, 0), V(-10, 10, 0), V(10, 10, 0), V(10, 0, 0), V(0, 5, 0),
                                            V(-10, 0, 0)});
  D3DXMATRIX upright, move;
  D3DXMatrixRotationX(&upright, D3DX_PI / 2);  // object y becomes world z
  D3DXMatrixTranslation(&move, 0, 20, 0);
  D3DXMatrixMultiply(&wall->m_WorldMatrix, &upright, &move);
  return wall;
}

// A camera at the position looking along +y (or -y), z up.
void Look(Camera& camera, const V& at, bool alongPlusY) {
  D3DXMATRIX turn, move;
  D3DXMatrixRotationX(&turn, alongPlusY ? D3DX_PI / 2 : -D3DX_PI / 2);
  D3DXMatrixTranslation(&move, at.x, at.y, at.z);
  D3DXMatrixMultiply(&camera.m_WorldMatrix, &turn, &move);
  camera.Apply();
}

void BoxCorners(const V& lo, const V& hi, V corners[8]) {
  for (int i = 0; i < 8; ++i)
    corners[i] = V((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
}

struct BoxCase {
  const char* what;
  V lo, hi;
  bool hidden;
};

bool Hidden(const OccluderSet& set, const BoxCase& c) {
  V corners[8];
  BoxCorners(c.lo, c.hi, corners);
  return set.IsBoxOccluded(corners);
}

TEST(Occluders, TheRectangleComesFromTheFirstMesh) {
  OccluderSet set;
  auto flat = MakeObject("Occluder", {V(-2, -1, 3), V(4, 5, 3), V(4, -1, 3)});
  set.AddOccluder(flat.get());
  ASSERT_TRUE(set.HasOccluders());
  const OccluderRecord& r = set.GetSources().at(0);
  EXPECT_EQ(r.m_pObject, flat.get());
  EXPECT_EQ(r.m_Corners[0], V(-2, -1, 3));
  EXPECT_EQ(r.m_Corners[1], V(-2, 5, 3));
  EXPECT_EQ(r.m_Corners[2], V(4, 5, 3));
  EXPECT_EQ(r.m_Corners[3], V(4, -1, 3));
  // Not flat in its local z: the first corner at the smaller z, the other three at the larger.
  auto thick = MakeObject("ThickOccluder", {V(0, 0, 1), V(2, 2, 7), V(2, 0, 1)});
  set.AddOccluder(thick.get());
  const OccluderRecord& t = set.GetSources().at(1);
  EXPECT_EQ(t.m_Corners[0], V(0, 0, 1));
  EXPECT_EQ(t.m_Corners[1], V(0, 2, 7));
  EXPECT_EQ(t.m_Corners[2], V(2, 2, 7));
  EXPECT_EQ(t.m_Corners[3], V(2, 0, 7));
}

TEST(Occluders, AnObjectWithoutAMeshIsRefused) {
  OccluderSet set;
  GeomObject empty("EmptyOccluder");
  const size_t mark = g_Log.GetText().size();
  set.AddOccluder(&empty);
  EXPECT_FALSE(set.HasOccluders());
  EXPECT_TRUE(set.GetSources().empty());
  EXPECT_NE(g_Log.GetText().find("Warning: occluder EmptyOccluder has no mesh and is ignored", mark),
            std::string::npos);
}

// The wall as the scene's one occluder, and a camera with a 90 degree view.
class OccluderWall : public ::testing::Test {
 protected:
  OccluderWall() : wall(MakeWall()), camera("Camera01", D3DX_PI / 2, 1.0f, 1.0f, 1000.0f) {
    set.AddOccluder(wall.get());
  }
  OccluderSet set;
  std::unique_ptr<GeomObject> wall;
  Camera camera;
};

TEST_F(OccluderWall, ARemovedOccluderHidesNothingMore) {
  Look(camera, V(0, 0, 5), true);
  set.Update(&camera);
  const BoxCase behind{"behind the middle", V(-2, 30, 3), V(2, 35, 6), true};
  ASSERT_TRUE(Hidden(set, behind));
  set.RemoveOccluder(wall.get());
  EXPECT_FALSE(set.HasOccluders());
  EXPECT_TRUE(set.GetSources().empty());
  EXPECT_FALSE(Hidden(set, behind)) << "the active list lost it at once";
  set.Update(&camera);
  EXPECT_TRUE(set.GetActive().empty());
}

TEST_F(OccluderWall, HidesWhatLiesBehindItFromEitherSide) {
  Look(camera, V(0, 0, 5), true);
  set.Update(&camera);
  ASSERT_EQ(set.GetActive().size(), 1u);
  EXPECT_EQ(set.GetActive()[0].m_pObject, wall.get());
  const BoxCase front[] = {
      {"behind the middle", V(-2, 30, 3), V(2, 35, 6), true},
      {"far behind, inside the shadow", V(-5, 60, 5), V(5, 70, 10), true},
      {"in front of the wall", V(-2, 5, 3), V(2, 8, 6), false},
      {"wholly inside the shadow's side", V(8, 30, 3), V(14, 35, 6), true},
      {"straddling a side plane", V(12, 30, 3), V(20, 35, 6), false},
      {"above the wall's shadow", V(-2, 30, 12), V(2, 35, 15), false},
      {"through the wall", V(-2, 18, 3), V(2, 22, 6), false},
  };
  for (const BoxCase& c : front) EXPECT_EQ(Hidden(set, c), c.hidden) << c.what;

  // From the other side the hidden region is the other side.
  Look(camera, V(0, 40, 5), false);
  set.Update(&camera);
  ASSERT_EQ(set.GetActive().size(), 1u);
  const BoxCase back[] = {
      {"now behind the wall", V(-2, 5, 3), V(2, 8, 6), true},
      {"now in front of it", V(-2, 30, 3), V(2, 35, 6), false},
  };
  for (const BoxCase& c : back) EXPECT_EQ(Hidden(set, c), c.hidden) << c.what;
  const D3DXPLANE& facing = set.GetActive()[0].m_Planes[0];
  const V eye(0, 40, 5);
  EXPECT_GT(D3DXPlaneDotCoord(&facing, &eye), 0) << "the camera is on the positive side";
}

TEST_F(OccluderWall, OutsideTheFrustumItHidesNothing) {
  // At y = 0 looking away from the wall: a box behind the wall is also ahead of nobody.
  Look(camera, V(0, 0, 5), false);
  set.Update(&camera);
  EXPECT_TRUE(set.GetActive().empty());
  EXPECT_FALSE(Hidden(set, {"behind the wall", V(-2, 30, 3), V(2, 35, 6), true}));
  // The active list is rebuilt each frame: looking at the wall again brings it back.
  Look(camera, V(0, 0, 5), true);
  set.Update(&camera);
  EXPECT_EQ(set.GetActive().size(), 1u);
}

TEST(Occluders, ASetWithoutOccludersNeverHides) {
  OccluderSet set;
  Camera camera("Camera01", D3DX_PI / 2, 1.0f, 1.0f, 1000.0f);
  Look(camera, V(0, 0, 5), true);
  set.Update(&camera);
  EXPECT_FALSE(set.HasOccluders());
  EXPECT_TRUE(set.GetActive().empty());
  EXPECT_FALSE(Hidden(set, {"anything", V(-2, 30, 3), V(2, 35, 6), true}));
}

TEST_F(OccluderWall, TheDebugCameraCastsTheShadowFromItsScenePosition) {
  // The free camera keeps a y-up position of its own; the occluders take the scene's.
  CControlledCamera* p = CControlledCamera::GetInstance();
  p->m_Position = V(0, 5, 0);  // the scene's (0, 0, 5), looking along +y
  D3DXMatrixIdentity(&p->m_Orientation);
  p->m_fNearPlane = 1.0f;
  p->UpdateProjection();
  p->Apply();
  set.Update(p);
  EXPECT_TRUE(Hidden(set, {"behind", V(-2, 30, 3), V(2, 35, 6), true}));
  EXPECT_FALSE(Hidden(set, {"in front", V(-2, 5, 3), V(2, 8, 6), false}));
  CControlledCamera::DestroyInstance();
}

}  // namespace
