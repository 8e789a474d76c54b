// Scene cameras: what a pack record's projection gives back, the wide-screen rule, the view a
// pose gives, mirroring, and what applying a camera publishes.
#include <gtest/gtest.h>

#include <cmath>

#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/Scene.pb.h"
#include "Utils/CLogFile.h"

namespace {

// Drives Camera and CSimpleCamera from matrices built in memory and compares the values, views and
// planes they work out with figures known beforehand. Record copies the first floats of a matrix
// in row order, so a smaller count gives a cut record. LookAlongY writes the world matrix and
// nothing else, so the view has to be refreshed before ToView reads it. Apply also writes
// process-wide state (the current camera, its planes, the device state cache), which outlasts a
// test.
ScenePack::Camera Record(const std::string& name, const D3DXMATRIX& projection, int values = 16) {
  ScenePack::Camera record;
  record.mutable_object()->set_name(name);
  for (int i = 0; i < values; ++i) record.mutable_projectionmatrix()->add_values((&projection._11)[i]);
  return record;
}

D3DXVECTOR3 ToView(Camera& camera, const D3DXVECTOR3& p) {
  D3DXVECTOR3 v;
  D3DXVec3TransformCoord(&v, &p, &camera.m_View);
  return v;
}

// A camera at the position whose local -z axis looks along +y of the world, local y up (+z).
void LookAlongY(Camera& camera, const D3DXVECTOR3& position) {
  D3DXMATRIX turn, move;
  D3DXMatrixRotationX(&turn, D3DX_PI / 2);
  D3DXMatrixTranslation(&move, position.x, position.y, position.z);
  // Row vectors: the turn comes first, then the move. The other way round the position itself
  // would be turned, and (5, -10, 2) would end up at (5, -2, -10).
  D3DXMatrixMultiply(&camera.m_WorldMatrix, &turn, &move);
}

struct PerspectiveCase {
  float fov, aspect, nearPlane, farPlane;
};

TEST(Camera, PerspectiveRecordGivesItsValuesBack) {
  // For near 2 and far 70000, _33 is about 1.0000286 and a float there steps by about 1.2e-7, so
  // rounding alone can shift the far plane by roughly 0.2 percent, hence its wider tolerance.
  const PerspectiveCase cases[] = {
      {D3DX_PI / 3, 4.0f / 3.0f, 2.0f, 70000.0f},
      {0.8f, 16.0f / 9.0f, 0.5f, 500.0f},
      {1.2f, 1.0f, 10.0f, 20000.0f},
  };
  for (const PerspectiveCase& c : cases) {
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, c.fov, c.aspect, c.nearPlane, c.farPlane);
    Camera camera(Record("Camera01", p));
    EXPECT_FALSE(camera.m_bOrthographic);
    EXPECT_NEAR(camera.m_fFieldOfView, c.fov, 1e-5f);
    EXPECT_NEAR(camera.m_fAspect, c.aspect, 1e-5f);
    EXPECT_NEAR(camera.m_fNearPlane, c.nearPlane, c.nearPlane * 1e-3f);
    // A far plane far beyond the near one leaves few bits in _33.
    EXPECT_NEAR(camera.m_fFarPlane, c.farPlane, c.farPlane * 2e-3f);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR((&camera.m_Projection._11)[i], (&p._11)[i], 1e-3f) << i;
    EXPECT_EQ(camera.GetType(), 2);
    EXPECT_EQ(camera.GetName(), "Camera01");
    EXPECT_FALSE(camera.m_bMirror);
  }
}

TEST(Camera, OrthographicRecordStaysOrthographicAtAnyAspect) {
  D3DXMATRIX p;
  D3DXMatrixOrthoLH(&p, 300, 200, 5, 1005);
  Camera camera(Record("Ortho", p));
  ASSERT_TRUE(camera.m_bOrthographic);
  EXPECT_NEAR(camera.m_fOrthoWidth, 300, 1e-3f);
  EXPECT_NEAR(camera.m_fOrthoHeight, 200, 1e-3f);
  EXPECT_NEAR(camera.m_fNearPlane, 5, 1e-3f);
  EXPECT_NEAR(camera.m_fFarPlane, 1005, 1e-2f);
  // An aspect of 2.4 is past 16:9, so the narrowing for wide screens would show in _11 or _22 if
  // it reached an orthographic camera.
  camera.m_fAspect = 2.4f;
  camera.UpdateProjection();
  EXPECT_GT(camera.m_Projection._44, 0);
  EXPECT_NEAR(camera.m_Projection._11, 2.0f / 300, 1e-6f);
  EXPECT_NEAR(camera.m_Projection._22, 2.0f / 200, 1e-6f);
}

TEST(Camera, ScreensWiderThanSixteenByNineKeepTheHorizontalView) {
  const float fov = D3DX_PI / 3;
  // Up to 16:9 the vertical angle stays at 60 degrees. At 2.0 the tangent of its half shrinks by
  // (16/9) / 2: 0.5774 * 0.8889 = 0.5132, about 54.3 degrees in full.
  struct {
    float aspect, expectedDegrees;
  } const cases[] = {{4.0f / 3.0f, 60.0f}, {16.0f / 10.0f, 60.0f}, {16.0f / 9.0f, 60.0f}, {2.0f, 54.30f}};
  for (const auto& c : cases) {
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, fov, 4.0f / 3.0f, 1, 100);
    Camera camera(Record("Camera01", p));
    camera.m_fAspect = c.aspect;
    camera.UpdateProjection();
    const float used = 2.0f * std::atan(1.0f / camera.m_Projection._22) * 180.0f / D3DX_PI;
    EXPECT_NEAR(used, c.expectedDegrees, 0.05f) << c.aspect;
    // The narrowed angle goes into the matrix only. Stored back, it could be narrowed again by the
    // next UpdateProjection.
    EXPECT_NEAR(camera.m_fFieldOfView, fov, 1e-6f) << "the authored angle is kept";
  }
}

TEST(Camera, ACutShortProjectionIsReadWithoutRunningPastIt) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, 1.0f, 1.5f, 1, 100);
  // Five values reach as far as _21, the first of the second row, so _11 and _21 are the first and
  // last ones the record holds.
  Camera camera(Record("Short", p, 5));
  EXPECT_NE(g_Log.GetText().find("Warning: camera Short has 5 projection values instead of 16"), std::string::npos);
  EXPECT_EQ(camera.m_Projection._11, p._11);
  EXPECT_EQ(camera.m_Projection._21, p._21);
}

TEST(Camera, LooksAlongItsNegativeLocalZ) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, 1.0f, 1.0f, 1, 1000);
  Camera camera(Record("Camera01", p));
  LookAlongY(camera, D3DXVECTOR3(5, -10, 2));
  camera.UpdateViewMatrix();
  // Ten units ahead along +y, two above: in view space ahead (+z) and up (+y).
  const D3DXVECTOR3 ahead = ToView(camera, D3DXVECTOR3(5, 0, 4));
  EXPECT_NEAR(ahead.x, 0, 1e-4f);
  EXPECT_NEAR(ahead.y, 2, 1e-4f);
  // The plain inverse of the world matrix would give -10 here, because the camera's local z points
  // backwards; the view flips that axis so that depth grows ahead.
  EXPECT_NEAR(ahead.z, 10, 1e-4f);
  EXPECT_NEAR(ToView(camera, D3DXVECTOR3(8, -10, 2)).x, 3, 1e-4f) << "world +x is to the right";
  EXPECT_NEAR(camera.m_Up.z, 1, 1e-5f);
  EXPECT_NEAR(camera.m_Right.x, 1, 1e-5f);
  EXPECT_NEAR(D3DXVec3Length(&camera.m_Up), 1, 1e-5f);
  const D3DXVECTOR3* pPosition = camera.GetPosition();
  EXPECT_EQ(*pPosition, D3DXVECTOR3(5, -10, 2));
}

TEST(Camera, AMirroredViewSeesTheWorldReflectedInTheGround) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, 1.0f, 1.0f, 1, 1000);
  Camera plain(Record("Camera01", p)), mirrored(Record("Camera01", p));
  LookAlongY(plain, D3DXVECTOR3(1, -10, 3));
  LookAlongY(mirrored, D3DXVECTOR3(1, -10, 3));
  mirrored.m_bMirror = true;
  plain.UpdateViewMatrix();
  D3DXVECTOR3 up;
  // UpdateViewMatrix is not called on the mirrored camera. GetUpVector has to bring m_View up to
  // date after m_bMirror was set, or the ToView calls below would read an old view.
  mirrored.GetUpVector(&up);
  // For (0, 0, 5) seen from (1, -10, 3), the plain camera sees the reflection (0, 0, -5) at (-1,
  // -8, 10) and the mirrored one sees the point at (-1, 8, 10).
  const D3DXVECTOR3 points[] = {D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(4, 20, -2), D3DXVECTOR3(-3, 7, 0)};
  for (const D3DXVECTOR3& q : points) {
    // The mirror view of q is the plain view of q's reflection in z = 0, turned upright.
    const D3DXVECTOR3 a = ToView(mirrored, q), b = ToView(plain, D3DXVECTOR3(q.x, q.y, -q.z));
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, -b.y, 1e-3f);
    EXPECT_NEAR(a.z, b.z, 1e-3f);
  }
  EXPECT_NE(mirrored.m_View, plain.m_View);
  // Reflected and turned upright again: the mirrored view's up is still the world's up.
  EXPECT_NEAR(up.z, 1, 1e-5f);
  EXPECT_EQ(up, mirrored.m_Up);
}

// A plane's value is positive on the inside. Each outside point lies behind one plane alone, so a
// plane stored under the wrong index fails too.
struct FrustumCase {
  const char* what;
  D3DXVECTOR3 point;
  int failingPlane;  // -1: inside every plane
};

TEST(Camera, ApplyPublishesTheCameraAndItsFrustum) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, D3DX_PI / 2, 1.0f, 1, 100);
  Camera first(Record("First", p)), second(Record("Second", p)), third(Record("Third", p));
  LookAlongY(first, D3DXVECTOR3(0, 0, 0));
  LookAlongY(second, D3DXVECTOR3(0, 0, 0));
  LookAlongY(third, D3DXVECTOR3(0, 500, 0));
  CDeviceStateCache* pCache = GetDeviceStateCache();
  first.Apply();
  // Both cameras have the same pose and projection, so the flag cleared here must come back from
  // Apply itself, not from a change in the matrices.
  pCache->m_bClipPlaneOutOfDate = false;
  second.Apply();
  EXPECT_EQ(CurrentCamera, &second);
  EXPECT_TRUE(pCache->m_bClipPlaneOutOfDate);
  EXPECT_EQ(*pCache->GetTransform(D3DTS_VIEW), second.m_View);
  EXPECT_EQ(*pCache->GetTransform(D3DTS_PROJECTION), second.m_Projection);

  // Field of view 90 degrees, square: the frustum's sides are the planes |x| = y and |z| = y.
  const FrustumCase cases[] = {
      {"ahead", D3DXVECTOR3(0, 50, 0), -1},
      {"ahead, near a corner", D3DXVECTOR3(9, 10, -9), -1},
      {"to the left", D3DXVECTOR3(-11, 10, 0), kFrustumLeft},
      {"to the right", D3DXVECTOR3(11, 10, 0), kFrustumRight},
      {"above", D3DXVECTOR3(0, 10, 11), kFrustumTop},
      {"below", D3DXVECTOR3(0, 10, -11), kFrustumBottom},
      {"before the near plane", D3DXVECTOR3(0, 0.5f, 0), kFrustumNear},
      {"beyond the far plane", D3DXVECTOR3(0, 101, 0), kFrustumFar},
  };
  for (const FrustumCase& c : cases) {
    for (int plane = 0; plane < 6; ++plane) {
      const float value = D3DXPlaneDotCoord(&CurrentFrustumPlanes[plane], &c.point);
      if (plane == c.failingPlane) {
        EXPECT_LE(value, 0) << c.what << ", plane " << plane;
      } else {
        EXPECT_GT(value, 0) << c.what << ", plane " << plane;
      }
    }
  }
  // The planes come from the view, so it is refreshed first. The third camera stands at y = 500
  // with its near plane at 501, which puts the point at y = 50 behind it.
  third.UpdateViewMatrix();
  const D3DXPLANE* pThird = third.UpdateFrustum();
  EXPECT_EQ(pThird, third.m_FrustumPlanes);
  EXPECT_LE(D3DXPlaneDotCoord(&pThird[kFrustumNear], &cases[0].point), 0) << "the third camera is far ahead";
  // UpdateFrustum fills the camera's own planes; publishing them is left to Apply.
  EXPECT_EQ(CurrentCamera, &second);
  for (int plane = 0; plane < 6; ++plane) EXPECT_EQ(CurrentFrustumPlanes[plane], second.m_FrustumPlanes[plane]);
}

TEST(Camera, SetPositionMovesTheWorldMatrix) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, 1.0f, 1.0f, 1, 100);
  Camera camera(Record("Camera01", p)), child(Record("Child", p));
  camera.AddChild(&child);
  D3DXMatrixTranslation(&child.m_LocalMatrix, 0, 0, 1);
  camera.SetPosition(D3DXVECTOR3(3, 4, 5));
  EXPECT_EQ(*camera.GetPosition(), D3DXVECTOR3(3, 4, 5));
  EXPECT_EQ(camera.m_LocalMatrix._41, 3);
  EXPECT_EQ(*child.GetPosition(), D3DXVECTOR3(3, 4, 6)) << "the children follow";
  // Locals are destroyed in reverse order, the child first, so the link is cut while both cameras
  // still exist.
  camera.RemoveChild(&child);
}

TEST(Camera, ASimpleCameraUsesTheViewItsOwnerWrites) {
  CSimpleCamera camera("Environment");
  camera.m_OwnPosition = D3DXVECTOR3(7, 8, 9);
  const D3DXVECTOR3 at(7, 20, 9), up(0, 0, 1), ahead(7, 30, 9);
  D3DXMatrixLookAtLH(&camera.m_OwnView, &camera.m_OwnPosition, &at, &up);
  camera.Apply();
  EXPECT_EQ(camera.m_View, camera.m_OwnView);
  EXPECT_EQ(*camera.GetPosition(), D3DXVECTOR3(7, 8, 9));
  EXPECT_NEAR(camera.m_Up.z, 1, 1e-5f);
  // The point lies 22 units in front of the camera along +y, on the inner side of a near plane
  // built from the view the owner wrote.
  EXPECT_GT(D3DXPlaneDotCoord(&CurrentFrustumPlanes[kFrustumNear], &ahead), 0);
}

}  // namespace
