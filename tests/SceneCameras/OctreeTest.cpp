// The octree of static objects: culled by the frustum of the camera applied last, never an object
// that the frustum touches, and objects leave it when they become dynamic.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Octree.h"

namespace {

typedef D3DXVECTOR3 V;

// A camera at the origin looking along +y with a 90 degree square view, 1 to 100 units deep.
void ApplyCameraAlongY(Camera& camera) {
  D3DXMatrixRotationX(&camera.m_WorldMatrix, D3DX_PI / 2);
  camera.Apply();
}

struct Grid {
  // Unit boxes on a grid in the xy plane, from -n to n on both axes, 10 units apart.
  explicit Grid(int n) {
    for (int x = -n; x <= n; ++x)
      for (int y = -n; y <= n; ++y) {
        auto o = std::make_unique<GeomObject>("Box" + std::to_string(objects.size()));
        o->m_LocalBoxMin = V(-0.5f, -0.5f, -0.5f);
        o->m_LocalBoxMax = V(0.5f, 0.5f, 0.5f);
        D3DXMatrixTranslation(&o->m_WorldMatrix, x * 10.0f, y * 10.0f, 0);
        objects.push_back(std::move(o));
      }
  }
  std::vector<std::unique_ptr<GeomObject>> objects;
};

// Whether some corner of the object's world box lies inside all six planes' half-spaces
// per plane: the box is not wholly outside any plane.
bool TouchesFrustum(const GeomObject& o) {
  for (int p = 0; p < 6; ++p) {
    bool outside = true;
    for (int i = 0; i < 8 && outside; ++i) {
      V corner((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f), w;
      D3DXVec3TransformCoord(&w, &corner, &o.m_WorldMatrix);
      outside = D3DXPlaneDotCoord(&CurrentFrustumPlanes[p], &w) <= 0;
    }
    if (outside) return false;
  }
  return true;
}

TEST(Octree, CullsWhatTheFrustumMissesAndNothingItTouches) {
  Grid grid(7);  // 225 objects: the tree splits
  Octree octree;
  for (auto& o : grid.objects) octree.AddObject(o.get());
  Camera camera("Camera01", D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  ApplyCameraAlongY(camera);
  octree.Cull();
  ASSERT_NE(octree.GetRoot(), nullptr);
  EXPECT_NE(octree.GetRoot()->m_pChildren[0], nullptr) << "the tree is split";
  int culled = 0, touching = 0;
  for (auto& o : grid.objects) {
    ASSERT_NE(o->m_pOctreeNode, nullptr);
    if (TouchesFrustum(*o)) {
      ++touching;
      EXPECT_FALSE(o->m_bOctreeCulled) << o->GetName();
    }
    culled += o->m_bOctreeCulled;
  }
  EXPECT_GT(touching, 10);
  // Everything behind the camera (y < 0) and far to the sides goes with its nodes.
  EXPECT_GT(culled, 100);
  for (auto& o : grid.objects)
    if (o->m_WorldMatrix._42 < -15) { EXPECT_TRUE(o->m_bOctreeCulled) << o->GetName(); }

  // Turned round: what was behind is now seen.
  D3DXMatrixRotationX(&camera.m_WorldMatrix, -D3DX_PI / 2);
  camera.Apply();
  octree.Cull();
  for (auto& o : grid.objects)
    if (TouchesFrustum(*o)) { EXPECT_FALSE(o->m_bOctreeCulled) << o->GetName(); }
  EXPECT_TRUE(grid.objects.back()->m_bOctreeCulled) << "seen by the first view, behind the second";
}

TEST(Octree, AnObjectLeavesTheTreeAndIsNoLongerCulled) {
  Grid grid(3);
  Octree octree;
  for (auto& o : grid.objects) octree.AddObject(o.get());
  octree.AddObject(grid.objects[0].get());
  EXPECT_EQ(octree.GetObjects().size(), grid.objects.size()) << "registered once";
  Camera camera("Camera01", D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  ApplyCameraAlongY(camera);
  octree.Cull();
  GeomObject* behind = grid.objects[0].get();  // (-30, -30)
  ASSERT_TRUE(behind->m_bOctreeCulled);
  Octree::LeaveTree(behind);
  EXPECT_EQ(behind->m_pOctreeNode, nullptr);
  EXPECT_FALSE(behind->m_bOctreeCulled);
  octree.Cull();
  EXPECT_FALSE(behind->m_bOctreeCulled) << "no longer the octree's";
  EXPECT_EQ(octree.GetObjects().size(), grid.objects.size() - 1);
  Octree::LeaveTree(behind);  // a second time: nothing
}

TEST(Octree, WithoutObjectsCullDoesNothing) {
  Octree octree;
  Camera camera("Camera01", D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  ApplyCameraAlongY(camera);
  octree.Cull();
  EXPECT_EQ(octree.GetRoot(), nullptr);
  EXPECT_TRUE(octree.m_bEnabled);
}

}  // namespace
