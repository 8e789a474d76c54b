// Geometry objects in the scene: name rules of registration, render-queue parts and sort keys,
// the vertex-animation frame lookup, recursive visibility and ambient, clones, removal.
#include <gtest/gtest.h>

#include <cmath>

#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Material.h"
#include "Scene/Occluders.h"
#include "SceneFixture.h"
#include "Storage/IStorageFile.h"

namespace hmtest {
namespace {

// The record is returned by value because `g` points into the local `pack`, which dies with this
// function. AddQuadObject already supplies mesh 0, so the loop starts at 1: `meshes` = 4 adds
// three more and the object ends up with four.
ScenePack::GeomObject QuadRecord(const std::string& name, int meshes = 1) {
  ScenePack::Scene pack;
  ScenePack::GeomObject* g = AddQuadObject(&pack, name, "", "");
  for (int i = 1; i < meshes; ++i) SetQuadMesh(g->mutable_meshframe(0)->add_mesh(), "", -1, -1, 1, 1);
  return *g;
}

// Each row builds an object from a name and checks the flags that registration leaves on it. A
// leading "bb_" or "bb2_" makes a billboard, while "xbb_" shows that the prefix counts at the
// start of the name alone. "Occluder" counts in the middle of a name too, and "Occlude", one
// letter short, does not. bb_Bush is built from a bare name and stays non-upright in spite of its
// "bb_" prefix.
TEST_F(SceneTest, RegistrationFollowsTheNameRules) {
  Scene scene(m_pDevice);
  struct {
    const char* name;
    bool fromPack, billboard, upright, occluder;
  } cases[] = {{"bb_Flower", true, true, true, false},       {"bb_Bush", false, true, false, false},
               {"bb2_Flower", true, true, false, false},     {"xbb_Flower", true, false, true, false},
               {"WallOccluder01", true, false, true, true},  {"Occluder", true, false, true, true},
               {"Occlude", true, false, true, false}};
  for (const auto& c : cases) {
    GeomObject* g = c.fromPack ? new GeomObject(QuadRecord(c.name), &scene) : new GeomObject(c.name);
    // On success the scene takes the object over, so nothing here deletes it. The refused twin
    // further down stays with the caller.
    ASSERT_TRUE(scene.AddObject(g)) << c.name;
    EXPECT_EQ(g->m_bBillboard, c.billboard) << c.name;
    EXPECT_EQ(g->m_bUprightBillboard, c.upright) << c.name;
    // The flags are compared through a negation: an object that serves as an occluder is itself
    // hidden and is not occlusion tested.
    EXPECT_EQ(!g->m_bVisible, c.occluder) << c.name;
    EXPECT_EQ(!g->m_bOcclusionTest, c.occluder) << c.name;
    EXPECT_EQ(g->m_pParent, scene.m_pRoot) << c.name;
  }
  // bb_Bush has no meshes: no parts, so the queue holds the six others.
  EXPECT_EQ(scene.m_RenderQueue.GetParts().size(), 6u);
  // The two sources are WallOccluder01 and Occluder.
  EXPECT_EQ(scene.m_pOccluders->GetSources().size(), 2u);

  // The twin repeats a registered name and already hangs below the root. The refusal therefore has
  // to undo that link as well as return false, and the object is still the test's to delete.
  GeomObject* twin = new GeomObject(QuadRecord("Occlude"), &scene);
  scene.m_pRoot->AddChild(twin);
  EXPECT_FALSE(scene.AddObject(twin));
  EXPECT_EQ(twin->m_pParent, nullptr);  // out of the tree
  delete twin;
}

// A part's sort distance is the depth of its object plus 0.0001 for each mesh index, so meshes of
// one object keep a fixed order among themselves. Mesh 3 at depth 10 gives 10 + 3 * 0.0001 =
// 10.0003. EXPECT_FLOAT_EQ tolerates about 0.000004 at this size, well under one step, so a wrong
// mesh index would be noticed.
TEST_F(SceneTest, PartsAndSortKeys) {
  Scene scene(m_pDevice);
  GeomObject* g = new GeomObject(QuadRecord("Shelf", 4), &scene);
  scene.AddObject(g);
  // The world matrix is written directly and no hierarchy update follows, so the depth of 10 used
  // below comes straight from this line.
  g->m_WorldMatrix = Translation(0, 0, 10);
  Camera camera("Eye", 1.0f, 1.0f, 0.1f, 100.0f);
  // The camera reaches the key computation through this global. It points at a local variable, so
  // it has to be reset before the test returns.
  CurrentCamera = &camera;
  ASSERT_EQ(g->GetNumParts(), 4u);
  GeomObjectPart* p0 = static_cast<GeomObjectPart*>(g->GetPart(0));
  GeomObjectPart* p3 = static_cast<GeomObjectPart*>(g->GetPart(3));
  // This is the starting priority, read before UpdateSortKey has run on the part. Afterwards the
  // priority may be higher, which is why the later check asks for at least 100000.
  EXPECT_EQ(p0->m_nPriority, 100000);
  // Valid indices are 0 to 3; one past the end gives null.
  EXPECT_EQ(g->GetPart(4), nullptr);
  p3->UpdateSortKey();
  EXPECT_FLOAT_EQ(p3->m_fSortDistance, 10.0003f);
  EXPECT_TRUE(p3->m_bKeyFixed);
  p0->UpdateSortKey();
  // Meshes of one object share a vertex buffer: one group.
  EXPECT_EQ(p0->m_nPriority, p3->m_nPriority);
  EXPECT_GE(p0->m_nPriority, 100000);
  // A part can also be built outside its object. With `true` as the last argument it starts at
  // 200000 and keeps that priority through the key update, unlike the parts above, whose priority
  // comes from their group.
  GeomObjectPart glass(g, 3, true);
  EXPECT_EQ(glass.m_nPriority, 200000);
  glass.UpdateSortKey();
  // The distance is negated for this kind of part, so a farther one gets the smaller value.
  EXPECT_FLOAT_EQ(glass.m_fSortDistance, -10.0003f);
  EXPECT_EQ(glass.m_nPriority, 200000);
  // A NaN depth must not reach the key, because NaN compares false with everything and a sort
  // could not place it. The depth counts as 0 instead, and what is left is the mesh offset: -(0 +
  // 3 * 0.0001) = -0.0003.
  g->m_WorldMatrix._43 = std::nanf("");
  glass.UpdateSortKey();
  EXPECT_FLOAT_EQ(glass.m_fSortDistance, -0.0003f);
  CurrentCamera = nullptr;
}

// With frames at 0, 1 and 2 s, a time of 1.5 lies between frames 1 and 2, so the result is frame 1
// with blend (1.5 - 1) / (2 - 1) = 0.5. A time of 2.2 with one loop is past the end and stops
// playback. With rewind the result is frame 0; without it, frame 1 with blend 1, which is the last
// frame in full and keeps frame + 1 a valid index.
TEST(MeshAnimationFrames, LookupByTime) {
  struct {
    float time;
    int loops;
    bool rewind;
    int frame;
    float blend;
    bool playing;
  } cases[] = {{1.5f, -1, false, 1, 0.5f, true}, {0.25f, -1, false, 0, 0.25f, true}, {1.999f, -1, false, 1, 0.999f, true},
               {2.2f, 1, true, 0, 0, false},     {2.2f, 1, false, 1, 1, false}};
  for (const auto& c : cases) {
    MeshAnimationState s;
    s.m_FrameTimes = {0, 1, 2};
    s.m_fDuration = 2;
    s.m_nLoopCount = c.loops;
    s.m_bRewind = c.rewind;
    s.m_bPlaying = true;
    // At speed 0 the timer does not run on, so GetFrame sees exactly the time set on the next
    // line.
    s.m_Timer.SetSpeed(0);
    s.m_Timer.SetTime(c.time);
    int frame;
    float blend, t;
    s.GetFrame(&frame, &blend, &t);
    EXPECT_EQ(frame, c.frame) << c.time;
    EXPECT_NEAR(blend, c.blend, 1e-4) << c.time;
    EXPECT_EQ(s.m_bPlaying, c.playing) << c.time;
  }
  MeshAnimationState equal;  // frame times without a span: frame 0, never a division by zero
  equal.m_FrameTimes = {1, 1};
  equal.m_fDuration = 1;
  equal.m_nLoopCount = -1;
  equal.m_bPlaying = true;
  int frame;
  float blend, t;
  equal.GetFrame(&frame, &blend, &t);
  EXPECT_EQ(frame, 0);
  EXPECT_EQ(blend, 0);
}

// The tree is Top with Group and Child below it, and Below under Group. Group is a plain Object,
// which makes it possible to see whether a recursive call gets past something that is not
// geometry.
TEST_F(SceneTest, VisibilityAmbientClonesAndRemoval) {
  Scene scene(m_pDevice);
  GeomObject* top = new GeomObject(QuadRecord("Top"), &scene);
  Object* group = new Object("Group");
  GeomObject* below = new GeomObject(QuadRecord("Below"), &scene);
  GeomObject* child = new GeomObject(QuadRecord("Child"), &scene);
  top->AddChild(group);
  group->AddChild(below);
  top->AddChild(child);
  for (Object* o : std::vector<Object*>{top, group, below, child}) scene.AddObject(o);
  top->SetVisible(false, true);
  EXPECT_FALSE(child->m_bVisible);
  EXPECT_TRUE(below->m_bVisible);  // behind a plain object
  // Unlike the visibility call, the recursive ambient call is expected to reach Below through the
  // plain Group.
  top->EnableAmbient(true, true);
  EXPECT_TRUE(below->m_bAmbientEnabled);

  // The name is read from Child's mesh but later compared with the clone of Top. Both objects come
  // from QuadRecord with the same mesh setup, so their materials carry the same name.
  Material* pSource = child->GetMesh(0)->GetMaterial();
  ASSERT_NE(pSource, nullptr);
  // No parent is given here, and the clone of Top lands under the scene root. The clone of Child
  // goes below the new Top_2, not below the old Top.
  GeomObject* clone = top->Clone("_2", &scene, nullptr, true, true, true);
  EXPECT_EQ(clone->m_Name, "Top_2");
  EXPECT_EQ(clone->m_pParent, scene.m_pRoot);
  ASSERT_NE(scene.GetGeomObject("Child_2"), nullptr);
  EXPECT_EQ(scene.GetGeomObject("Child_2")->m_pParent, clone);
  EXPECT_EQ(scene.FindObject("Group_2"), nullptr);  // plain objects are not cloned
  EXPECT_EQ(clone->GetMesh(0)->GetMaterial()->GetName(), pSource->GetName() + "_2");
  // The clone has vertex data of its own, so changing one object's vertices leaves the other
  // alone. The buffer name checked next is built from the source's name, the mesh number and
  // "_clone".
  EXPECT_NE(clone->GetMesh(0)->m_pVertexData, top->GetMesh(0)->m_pVertexData);
  EXPECT_EQ(clone->GetMesh(0)->m_pVertexBuffer->GetName(), "Top_mesh00_clone");

  ScenePack::Scene pack;
  AddLight(&pack, "Lamp");
  Light* lamp = new Light(pack.light(0));
  scene.AddObject(lamp);
  ASSERT_EQ(scene.m_pLightSystem->m_Lights.size(), 1u);
  // Counted after cloning, so the clones' parts are included. The lamp contributes none and Child
  // has one mesh, hence the drop by exactly one; the part of Child_2 stays.
  const size_t parts = scene.m_RenderQueue.GetParts().size();
  scene.RemoveObject(lamp);
  scene.RemoveObject(child);
  EXPECT_TRUE(scene.m_pLightSystem->m_Lights.empty());
  EXPECT_TRUE(scene.m_Lights.empty());
  EXPECT_EQ(scene.m_RenderQueue.GetParts().size(), parts - 1);
  EXPECT_EQ(scene.FindObject("Child"), nullptr);
  // RemoveObject takes an object out of the lookup, the queue and the light lists but neither
  // unlinks it from its parent nor deletes it. Both steps are left to the caller, in this order,
  // so that no parent keeps a pointer to a deleted child.
  top->RemoveChild(child);
  delete child;
  lamp->m_pParent->RemoveChild(lamp);
  delete lamp;
  // Drawing after the deletes would touch freed memory if the queue, the tree or the light system
  // still held one of the removed objects.
  scene.Render();
}

// Each copy of a child joins its source's parent before it moves below the clone: the walk over
// the children must not follow the list as it grows (it reallocates at the fifth child).
TEST_F(SceneTest, ARecursiveCloneCopiesEveryChildOnceBelowTheClone) {
  Scene scene(m_pDevice);
  GeomObject* top = new GeomObject(QuadRecord("Top"), &scene);
  scene.AddObject(top);
  std::vector<Object*> children;
  for (int i = 0; i < 4; ++i) {
    GeomObject* child = new GeomObject(QuadRecord("Child" + std::to_string(i)), &scene);
    GeomObject* grandchild = new GeomObject(QuadRecord("Grandchild" + std::to_string(i)), &scene);
    top->AddChild(child);
    child->AddChild(grandchild);
    scene.AddObject(child);
    scene.AddObject(grandchild);
    // The list records the source's children in order; the comparison after cloning is by pointer,
    // so a copy left behind or a child moved away would show.
    children.push_back(child);
  }
  GeomObject* clone = top->Clone("_c", &scene, nullptr, false, true, true);
  EXPECT_EQ(top->m_Children, children) << "the source keeps its children and only those";
  // ASSERT and not EXPECT, because the loop below indexes four children and would read past a
  // shorter list.
  ASSERT_EQ(clone->m_Children.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Object* copy = clone->m_Children[size_t(i)];
    EXPECT_EQ(copy->m_Name, "Child" + std::to_string(i) + "_c");
    // The copy is registered under its new name as well as linked into the tree.
    EXPECT_EQ(scene.FindObject(copy->m_Name), copy);
    ASSERT_EQ(copy->m_Children.size(), 1u);
    EXPECT_EQ(copy->m_Children[0]->m_Name, "Grandchild" + std::to_string(i) + "_c");
    // The copied grandchild must have left the source child again, or there would be two here.
    EXPECT_EQ(children[size_t(i)]->m_Children.size(), 1u);
  }
  scene.Render();
}

// A file that reads short: a stream over it ends instead of handing out stale bytes.
struct ShortFile : public Storage::IStorageFile {
  // The file claims 100 bytes, but one Read delivers at most 40.
  int GetSize() override { return 100; }
  int Read(void* dest, int count) override {
    std::memset(dest, 7, size_t(std::min(count, 40)));
    m_nPos += std::min(count, 40);
    // A request for 100 copies 40 bytes, moves the position to 40 and reports failure, so a caller
    // that ignored the result would take the rest of its buffer for file data.
    return count <= 40 ? 1 : 0;
  }
  int Tell() override { return m_nPos; }
  // The position is not checked against the size. A refusal to skip past the end must therefore
  // come from the stream and not from this file.
  void Seek(int p) override { m_nPos = p; }
  const void* GetData(int) override { return nullptr; }
  void ReleaseData() override {}
  int m_nPos = 0;
};

TEST(StorageStream, ShortReadsEndTheStreamAndSkipsReachTheEnd) {
  ShortFile file;
  {
    // This stream lives in its own block, so it is gone before the position is reset for the
    // second one.
    StorageFileInputStream stream(&file);
    EXPECT_TRUE(stream.Skip(60));
    EXPECT_TRUE(stream.Skip(40));  // exactly what remains
    EXPECT_FALSE(stream.Skip(1));
    // 60 + 40 bytes count; the refused skip of one more does not.
    EXPECT_EQ(stream.ByteCount(), 100);
  }
  file.m_nPos = 0;
  StorageFileInputStream stream(&file);
  const void* data;
  int size;
  EXPECT_FALSE(stream.Next(&data, &size));  // 100 asked, 40 read
  // The failure is permanent: a second call must not go on with whatever the file would deliver
  // next.
  EXPECT_FALSE(stream.Next(&data, &size));
}

}  // namespace
}  // namespace hmtest

namespace hmtest {
namespace {

// Two mesh frames 1 s apart: the second moves every vertex up by 2.
ScenePack::GeomObject Waving() {
  ScenePack::GeomObject g = QuadRecord("Wave");
  ScenePack::MeshFrame* second = g.add_meshframe();
  // Pack times are in milliseconds and the animation's are in seconds: 1000 here appears as 1 in
  // m_FrameTimes.
  second->set_time(1000);
  ScenePack::Mesh* m = second->add_mesh();
  SetQuadMesh(m, "", -1, 1, 1, 3);
  // The second frame carries vertices alone, without an index list of its own.
  m->clear_indices();
  m->clear_numindices();
  return g;
}

TEST_F(SceneTest, VertexAnimationBlendsTheFramesIntoTheBuffer) {
  Scene scene(m_pDevice);
  GeomObject* g = new GeomObject(Waving(), &scene);
  scene.AddObject(g);
  ASSERT_EQ(g->m_MeshAnimation.m_FrameTimes, (std::vector<float>{0, 1}));
  Mesh* mesh = g->GetMesh(0);
  // The first two arguments are the start and end of the range in milliseconds. Starting also
  // turns the vertex buffer into a dynamic one, since its contents are rewritten while the
  // animation plays.
  g->StartMeshAnimation(0, 1000, 0, 1, -1, false);
  EXPECT_TRUE(g->m_MeshAnimation.m_bPlaying);
  EXPECT_NE(mesh->m_pVertexBuffer->GetUsage() & D3DUSAGE_DYNAMIC, 0u);
  // The timer is stopped and set by hand so that the blend is exactly 0.25, whatever time the test
  // itself takes.
  g->m_MeshAnimation.m_Timer.SetSpeed(0);
  g->m_MeshAnimation.m_Timer.SetTime(0.25f);
  g->UpdateMeshAnimation();
  // The position comes first in a vertex, so float 1 of the raw bytes is the y of vertex 0.
  const float* v0 = reinterpret_cast<const float*>(mesh->m_pVertexBuffer->m_Data.data());
  EXPECT_FLOAT_EQ(v0[1], -0.5f);  // y of vertex 0: a quarter of the way from -1 to 1
  EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(mesh->m_pVertexData->data())[1], -1);  // the record stays
  // One frame, or a range without length: nothing starts.
  GeomObject still(QuadRecord("Still"), &scene);
  still.StartMeshAnimation(0, 1000, 0, 1, -1, false);
  EXPECT_FALSE(still.m_MeshAnimation.m_bPlaying);
  // The earlier animation is still running. Without clearing the flag, a refused start could not
  // be told from it.
  g->m_MeshAnimation.m_bPlaying = false;
  g->StartMeshAnimation(500, 500, 0, 1, -1, false);
  EXPECT_FALSE(g->m_MeshAnimation.m_bPlaying);
}

TEST_F(SceneTest, ScreenBoundsCoverTheProjectedBox) {
  Scene scene(m_pDevice);
  GeomObject* g = new GeomObject(QuadRecord("Sign"), &scene);
  scene.AddObject(g);
  // World matrices have to be current before the bounds are projected, and nothing is rendered
  // here that would update them.
  scene.m_pRoot->UpdateHierarchy();
  Camera camera("Eye", 1.0f, float(kWidth) / kHeight, 0.1f, 100.0f);
  D3DXMatrixTranslation(&camera.m_View, 0, 0, 5);  // the quad 5 units ahead
  float x0, y0, x1, y1;
  g->GetScreenBounds(&camera, &x0, &y0, &x1, &y1);
  // D3DX multiplies row vectors from the left, so the view comes before the projection.
  const D3DXMATRIX m = camera.m_View * camera.m_Projection;
  D3DXVECTOR3 lo, hi;
  const D3DXVECTOR3 a(-1, -1, 0), b(1, 1, 0);
  D3DXVec3TransformCoord(&lo, &a, &m);
  D3DXVec3TransformCoord(&hi, &b, &m);
  EXPECT_NEAR(x0, (lo.x + 1) * 0.5f * kWidth, 0.01);
  EXPECT_NEAR(x1, (hi.x + 1) * 0.5f * kWidth, 0.01);
  // Screen y runs downwards while projected y runs upwards, so the upper corner `hi` gives the
  // smaller value: projected y 1 maps to 0 and -1 maps to kHeight.
  EXPECT_NEAR(y0, (0.5f - 0.5f * hi.y) * kHeight, 0.01);
  EXPECT_NEAR(y1, (0.5f - 0.5f * lo.y) * kHeight, 0.01);
  // Partly behind the left edge: clamped to the viewport, and the maximum is a real one.
  D3DXMatrixTranslation(&camera.m_View, -1.5f, 0, 2);
  // The quad now spans x -2.5 to -0.5 at depth 2. Its left side is off the screen and becomes 0,
  // while its right side is in view and must keep its true projected position.
  g->GetScreenBounds(&camera, &x0, &y0, &x1, &y1);
  EXPECT_NEAR(x0, 0, 1e-3);
  EXPECT_GT(x1, 1);
  EXPECT_LT(x1, kWidth);
}

}  // namespace
}  // namespace hmtest

namespace hmtest {
namespace {

TEST_F(SceneTest, HitTestFindsTheObjectUnderAScreenPoint) {
  Scene scene(m_pDevice);
  GeomObject* g = new GeomObject(QuadRecord("Button"), &scene);
  scene.AddObject(g);
  scene.m_pRoot->UpdateHierarchy();
  CDeviceStateCache* cache = GetDeviceStateCache();
  // HitTest is given no camera: it takes view and projection from the device state cache, so both
  // are set there first.
  D3DXMatrixTranslation(cache->GetTransform(D3DTS_VIEW), 0, 0, 5);
  D3DXMatrixPerspectiveFovLH(cache->GetTransform(D3DTS_PROJECTION), 1.0f, float(kWidth) / kHeight, 0.1f, 100.0f);
  float distance = 0;
  EXPECT_TRUE(g->HitTest(kWidth / 2, kHeight / 2, &distance));
  // The screen point at depth 2 maps past infinity, behind the eye: a hit ahead counts positive.
  EXPECT_NEAR(distance, 5, 1e-3);
  // At depth 5 the view reaches 5 * tan(0.5), about 2.7, above and below the centre, and the quad
  // reaches 1, so a point near the corner misses. The distance output may be null.
  EXPECT_FALSE(g->HitTest(2, 2, nullptr));
  EXPECT_EQ(g->GetVertexCount(), 4u);
  EXPECT_EQ(g->GetPrimitiveCount(), 2u);
}

}  // namespace
}  // namespace hmtest
