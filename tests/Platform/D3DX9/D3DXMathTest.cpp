// D3DX math against values worked out by hand from the documented formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "D3DX9/D3DX9Math.h"

namespace {

// An absolute tolerance: EXPECT_NEAR checks |want - got|, not a relative error. Neighbouring
// floats near 1 are about 1e-7 apart, so 1e-5 leaves room for a chain of sines, square roots and
// products. Tests with larger values, such as pixel coordinates, pass a wider eps.
const float kEps = 1e-5f;

// Compares all sixteen elements without stopping at the first mismatch, so one run shows the whole
// pattern of a wrong matrix, such as a transposed block. In the message + binds tighter than <<,
// so r = 0, c = 1 prints "element _12", the same form as the matrix's own field names.
void ExpectMatrixNear(const D3DXMATRIX& want, const D3DXMATRIX& got, float eps = kEps) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(want.m[r][c], got.m[r][c], eps) << "element _" << r + 1 << c + 1;
}

void ExpectVec3Near(const D3DXVECTOR3& want, const D3DXVECTOR3& got, float eps = kEps) {
  EXPECT_NEAR(want.x, got.x, eps);
  EXPECT_NEAR(want.y, got.y, eps);
  EXPECT_NEAR(want.z, got.z, eps);
}

// Compares component by component, so q and -q count as different although they are the same
// rotation. Callers whose result may come back with either sign must flip it first, as the
// decompose and matrix-to-quaternion tests do.
void ExpectQuatNear(const D3DXQUATERNION& want, const D3DXQUATERNION& got, float eps = kEps) {
  EXPECT_NEAR(want.x, got.x, eps);
  EXPECT_NEAR(want.y, got.y, eps);
  EXPECT_NEAR(want.z, got.z, eps);
  EXPECT_NEAR(want.w, got.w, eps);
}

// Returns by value for use inside expressions. Functions that take a pointer need a named copy,
// because the address of the returned temporary cannot be taken.
D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// One row of the builder table: make fills the matrix it is handed, and want is the expected
// result written out row by row.
struct MatrixCase {
  const char* name;
  // Takes an output pointer like the D3DX builders do, so a case can make one call or prepare
  // several inputs first.
  std::function<void(D3DXMATRIX*)> make;
  D3DXMATRIX want;
};

// c30 is rounded to seven digits, an error far below kEps.
const float s30 = 0.5f, c30 = 0.8660254f;  // sin and cos of 30 degrees

// Expected matrices follow the row-vector convention v' = v * M: the first three rows are the
// images of the x, y and z axes and the fourth is the translation. RotationZ30, for example, sends
// (1, 0, 0) to its first row (c30, s30, 0). Swapping rows and columns in a new entry reverses the
// sign of a rotation.
std::vector<MatrixCase> MatrixCases() {
  // The projection entries use the 0 to 1 depth range. PerspectiveFovLH has 90 degrees and aspect
  // 2, so y scale is cot 45 = 1 and x scale 1 / 2; depth scale is 101 / (101 - 1) = 1.01 and the
  // offset -1 * 1.01. PerspectiveLH with a 4 by 2 near plane gives 2 * 1 / 4 = 0.5, 2 * 1 / 2 = 1
  // and 3 / (3 - 1) = 1.5. OrthoLH has depth scale 1 / (3 - 1) = 0.5 and leaves w at 1.
  return {
      {"RotationX30", [](D3DXMATRIX* m) { D3DXMatrixRotationX(m, D3DXToRadian(30.0f)); },
       D3DXMATRIX(1, 0, 0, 0, 0, c30, s30, 0, 0, -s30, c30, 0, 0, 0, 0, 1)},
      {"RotationY30", [](D3DXMATRIX* m) { D3DXMatrixRotationY(m, D3DXToRadian(30.0f)); },
       D3DXMATRIX(c30, 0, -s30, 0, 0, 1, 0, 0, s30, 0, c30, 0, 0, 0, 0, 1)},
      {"RotationZ30", [](D3DXMATRIX* m) { D3DXMatrixRotationZ(m, D3DXToRadian(30.0f)); },
       D3DXMATRIX(c30, s30, 0, 0, -s30, c30, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
      // The axis is normalised: (0, 0, 5) is the z axis.
      {"RotationAxisZ", [](D3DXMATRIX* m) { D3DXVECTOR3 a(0, 0, 5); D3DXMatrixRotationAxis(m, &a, D3DXToRadian(30.0f)); },
       D3DXMATRIX(c30, s30, 0, 0, -s30, c30, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
      // 120 degrees about (1,1,1) permutes the axes: x -> y -> z -> x.
      {"RotationAxisDiagonal", [](D3DXMATRIX* m) { D3DXVECTOR3 a(1, 1, 1); D3DXMatrixRotationAxis(m, &a, D3DXToRadian(120.0f)); },
       D3DXMATRIX(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1)},
      {"Scaling", [](D3DXMATRIX* m) { D3DXMatrixScaling(m, 2, 3, 4); },
       D3DXMATRIX(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1)},
      {"Translation", [](D3DXMATRIX* m) { D3DXMatrixTranslation(m, 5, -6, 7); },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -6, 7, 1)},
      // Yaw 90 alone is RotationY(90); pitch 90 alone is RotationX(90).
      {"YawOnly", [](D3DXMATRIX* m) { D3DXMatrixRotationYawPitchRoll(m, D3DX_PI / 2, 0, 0); },
       D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1)},
      // Roll 90 then pitch 90: x -> y (roll) -> z (pitch); y -> -x; z -> -y.
      {"RollThenPitch", [](D3DXMATRIX* m) { D3DXMatrixRotationYawPitchRoll(m, 0, D3DX_PI / 2, D3DX_PI / 2); },
       D3DXMATRIX(0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
      {"PerspectiveFovLH", [](D3DXMATRIX* m) { D3DXMatrixPerspectiveFovLH(m, D3DX_PI / 2, 2.0f, 1.0f, 101.0f); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0)},
      {"PerspectiveLH", [](D3DXMATRIX* m) { D3DXMatrixPerspectiveLH(m, 4, 2, 1, 3); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0)},
      {"OrthoLH", [](D3DXMATRIX* m) { D3DXMatrixOrthoLH(m, 4, 2, 1, 3); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, -0.5f, 1)},
      // Screen-space ortho: left 0, right 640, bottom 480, top 0.
      {"OrthoOffCenterLH", [](D3DXMATRIX* m) { D3DXMatrixOrthoOffCenterLH(m, 0, 640, 480, 0, 0, 1); },
       D3DXMATRIX(2.0f / 640, 0, 0, 0, 0, -2.0f / 480, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1)},
      {"LookAtLH", [](D3DXMATRIX* m) {
         // The view axes equal the world axes here, so just the translation is tested: the last
         // row holds -dot(axis, eye), which for z is -(-5) = 5. The origin therefore lands 5 units
         // in front of the camera.
         D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
         D3DXMatrixLookAtLH(m, &eye, &at, &up);
       },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1)},
      // Looking down +x from (1,2,3): view x = world -z, view z = world +x.
      {"LookAtLHAlongX", [](D3DXMATRIX* m) {
         // The target is 10 units away, so the view direction has to be normalised. z = (1, 0, 0),
         // x = up cross z = (0, 0, -1) and y = z cross x = (0, 1, 0), each stored as a column. The
         // offsets are -dot(axis, eye) = 3, -2 and -1.
         D3DXVECTOR3 eye(1, 2, 3), at(11, 2, 3), up(0, 1, 0);
         D3DXMatrixLookAtLH(m, &eye, &at, &up);
       },
       D3DXMATRIX(0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 3, -2, -1, 1)},
      {"LookAtRH", [](D3DXMATRIX* m) {
         // In the right-handed form the z axis points from the target back to the eye, here +z.
         // The target ends up at view z = -5, where the left-handed case above gives +5.
         D3DXVECTOR3 eye(0, 0, 5), at(0, 0, 0), up(0, 1, 0);
         D3DXMatrixLookAtRH(m, &eye, &at, &up);
       },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1)},
      // Mirror in the plane y = 2 (given unnormalised as 0, 3, 0, -6).
      {"ReflectY2", [](D3DXMATRIX* m) { D3DXPLANE p(0, 3, 0, -6); D3DXMatrixReflect(m, &p); },
       D3DXMATRIX(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1)},
      {"RotationQuaternionZ90", [](D3DXMATRIX* m) {
         // A rotation quaternion holds the half angle: sin 45 = cos 45 = sqrt(0.5) for a turn of
         // 90 degrees about z. It takes x to y, which is the first row of the expected matrix.
         D3DXQUATERNION q(0, 0, std::sqrt(0.5f), std::sqrt(0.5f));
         D3DXMatrixRotationQuaternion(m, &q);
       },
       D3DXMATRIX(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
      // Scale 2 about centre (1,0,0), then translate (0,0,3): x' = 2x - 1.
      {"TransformationScaleCentre", [](D3DXMATRIX* m) {
         D3DXVECTOR3 sc(1, 0, 0), s(2, 2, 2), t(0, 0, 3);
         // Null arguments leave out their step, here the scaling rotation, the rotation centre and
         // the rotation. The centre itself stays put in x, since 2 * 1 - 1 = 1, before the
         // translation is added.
         D3DXMatrixTransformation(m, &sc, nullptr, &s, nullptr, nullptr, &t);
       },
       D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -1, 0, 3, 1)},
      // Rotate 90 about z around centre (1,0,0): the origin goes to (1,-1,0).
      {"TransformationRotationCentre", [](D3DXMATRIX* m) {
         D3DXVECTOR3 rc(1, 0, 0);
         D3DXQUATERNION q(0, 0, std::sqrt(0.5f), std::sqrt(0.5f));
         // The origin is moved by -rc to (-1, 0, 0), turned to (0, -1, 0) and moved back by rc to
         // (1, -1, 0), which is the fourth row.
         D3DXMatrixTransformation(m, nullptr, nullptr, nullptr, &rc, &q, nullptr);
       },
       D3DXMATRIX(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, -1, 0, 1)},
      {"AffineTransformation", [](D3DXMATRIX* m) {
         D3DXVECTOR3 rc(1, 0, 0), t(10, 0, 0);
         D3DXQUATERNION q(0, 0, std::sqrt(0.5f), std::sqrt(0.5f));
         // The scale of 3 is applied about the origin, before the rotation about rc. The point (1,
         // 0, 0) becomes (3, 0, 0), turns about rc to (1, 2, 0) and is translated to (11, 2, 0),
         // which agrees with first row plus fourth row.
         D3DXMatrixAffineTransformation(m, 3, &rc, &q, &t);
       },
       D3DXMATRIX(0, 3, 0, 0, -3, 0, 0, 0, 0, 0, 3, 0, 11, -1, 0, 1)},
      {"Transpose", [](D3DXMATRIX* m) {
         // Sixteen different values, so an element copied to the wrong place cannot go unnoticed.
         D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
         D3DXMatrixTranspose(m, &a);
       },
       D3DXMATRIX(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16)},
      // Row-vector order: scaling first, then translation.
      {"MultiplyOrder", [](D3DXMATRIX* m) {
         D3DXMATRIX s, t;
         D3DXMatrixScaling(&s, 2, 2, 2);
         D3DXMatrixTranslation(&t, 1, 2, 3);
         // With row vectors the left factor acts first, so the offset (1, 2, 3) is added after
         // scaling and stays as it is. The aliased case below swaps the order and gets (2, 4, 6).
         D3DXMatrixMultiply(m, &s, &t);
       },
       D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1)},
      {"MultiplyAliased", [](D3DXMATRIX* m) {
         D3DXMATRIX t;
         // m is both the right operand and the output of the product below, so the multiplication
         // must read its inputs before it overwrites them.
         D3DXMatrixScaling(m, 2, 2, 2);
         D3DXMatrixTranslation(&t, 1, 2, 3);
         D3DXMatrixMultiply(m, &t, m);  // translation then scaling: the offset doubles
       },
       D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 4, 6, 1)},
      {"Shadow", [](D3DXMATRIX* m) {
         D3DXVECTOR4 light(0, 1, 0, 0);  // directional, straight down the y axis
         D3DXPLANE ground(0, 1, 0, 0);
         // The result is right up to a common factor of -1, which the division by w removes. The
         // point (3, 7, 2) maps to (-3, 0, -2, -1), that is (3, 0, 2) on the ground. Comparing
         // elements pins down this sign as well as the projection.
         D3DXMatrixShadow(m, &light, &ground);
       },
       D3DXMATRIX(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1)},
  };
}

TEST(D3DXMath, MatrixBuildersMatchHandValues) {
  for (const MatrixCase& c : MatrixCases()) {
    // The element checks fail inside ExpectMatrixNear, at the same source line for each case, so
    // the trace is what names the case.
    SCOPED_TRACE(c.name);
    D3DXMATRIX got;
    c.make(&got);
    ExpectMatrixNear(c.want, got);
  }
}

// Uses the defining property of an inverse for a general matrix, then a simple one whose inverse
// can be written down by hand.
TEST(D3DXMath, InverseGivesDeterminantAndUndoesTheMatrix) {
  D3DXMATRIX s, r, t, m, inv;
  D3DXMatrixScaling(&s, 2, 4, 0.5f);
  D3DXMatrixRotationYawPitchRoll(&r, 0.3f, -0.7f, 1.1f);
  D3DXMatrixTranslation(&t, 3, -4, 5);
  // Scale, then rotate, then translate. The determinant is that of the scale, 2 * 4 * 0.5 = 4, as
  // rotation and translation each contribute 1.
  m = s * r * t;
  float det = 0;
  // Success is reported by returning the output pointer. ASSERT stops the test here because inv
  // would hold nothing usable for the products below.
  ASSERT_EQ(&inv, D3DXMatrixInverse(&inv, &det, &m));
  EXPECT_NEAR(4.0f, det, 1e-4f);  // the rotation contributes 1
  // Both products are checked, so an error that happens to cancel on one side still shows on the
  // other.
  ExpectMatrixNear(Identity(), m * inv, 1e-5f);
  ExpectMatrixNear(Identity(), inv * m, 1e-5f);

  D3DXMATRIX known(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 6, 8, 0, 1);
  // The determinant output is optional and may be null. The inverse translation is the negated
  // offset divided by the scale: -6 / 2 = -3 and -8 / 4 = -2.
  D3DXMatrixInverse(&inv, nullptr, &known);
  ExpectMatrixNear(D3DXMATRIX(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, -3, -2, 0, 1), inv);
}

TEST(D3DXMath, InverseOfSingularIsNullAndLeavesOutputAlone) {
  // The second row is twice the first, so the determinant is exactly zero.
  D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
  D3DXMATRIX out(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
  const D3DXMATRIX before = out;
  // The preset 123 proves that the determinant is written even when the inversion fails, while the
  // matrix output keeps its nines.
  float det = 123;
  EXPECT_EQ(nullptr, D3DXMatrixInverse(&out, &det, &singular));
  EXPECT_EQ(0.0f, det);
  EXPECT_TRUE(out == before);
  EXPECT_FLOAT_EQ(0.0f, D3DXMatrixDeterminant(&singular));
}

// Exact comparisons work here because the values are small integers, and doubling or halving them
// is exact in float.
TEST(D3DXMath, MatrixOperatorsAndIdentity) {
  D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_TRUE(a * Identity() == a);
  const D3DXMATRIX id = Identity();
  EXPECT_TRUE(D3DXMatrixIsIdentity(&id));
  EXPECT_FALSE(D3DXMatrixIsIdentity(&a));
  D3DXMATRIX b = a;
  b *= 2.0f;
  EXPECT_EQ(32.0f, b._44);
  EXPECT_TRUE(b - a == a);
  EXPECT_TRUE(b / 2.0f == a);
  // The call operator counts rows and columns from zero, so (1, 2) is the field _23. The fields
  // themselves count from one, as _44 does.
  EXPECT_EQ(7.0f, a(1, 2));
  EXPECT_EQ(-16.0f, (-a)._44);
  const FLOAT* p = a;
  EXPECT_EQ(5.0f, p[4]);  // row-major storage
}

// Builds a matrix from known parts and takes it apart again. The scale factors are positive and
// different, so neither a swapped axis nor a lost sign can pass.
TEST(D3DXMath, DecomposeRecoversScaleRotationTranslation) {
  D3DXQUATERNION q;
  D3DXVECTOR3 axis(1, 2, 3);
  D3DXQuaternionRotationAxis(&q, &axis, 0.8f);
  D3DXVECTOR3 s(2, 3, 4), t(-1, 5, 9);
  D3DXMATRIX m;
  // Without centres this is plain scale, rotate, translate, the form Decompose can split.
  D3DXMatrixTransformation(&m, nullptr, nullptr, &s, nullptr, &q, &t);
  D3DXVECTOR3 os, ot;
  D3DXQUATERNION oq;
  ASSERT_EQ(S_OK, D3DXMatrixDecompose(&os, &oq, &ot, &m));
  ExpectVec3Near(s, os, 1e-5f);
  // The translation stands unscaled in the fourth row, hence the tighter bound. Around 9
  // neighbouring floats are about 9.5e-7 apart, so there is almost no room for rounding.
  ExpectVec3Near(t, ot, 1e-6f);
  // q and -q are the same rotation; a negative product of the w parts means the result came back
  // with the other sign.
  if (oq.w * q.w < 0) oq = -oq;
  ExpectQuatNear(q, oq, 1e-5f);

  // A zero scale on y flattens that axis, so no rotation can be recovered from it, and the call
  // has to fail rather than divide by zero.
  D3DXMATRIX flat;
  D3DXMatrixScaling(&flat, 1, 0, 1);
  EXPECT_EQ(D3DERR_INVALIDCALL, D3DXMatrixDecompose(&os, &oq, &ot, &flat));
}

// One input with its result from the three kinds of transform. They differ in how they treat w:
// full keeps it, coord divides by it, and normal leaves out the translation row.
struct TransformCase {
  const char* name;
  D3DXVECTOR3 in;
  D3DXVECTOR3 coord;   // TransformCoord
  D3DXVECTOR3 normal;  // TransformNormal
  D3DXVECTOR4 full;    // Transform
};

TEST(D3DXMath, VectorTransformsTable) {
  // Scale 2, translate (1, 2, 3), and w picks up z (like a projection): w = 1 + z.
  D3DXMATRIX m(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 1, 1, 2, 3, 1);
  // In the depth1 row, (1, 1, 1) gives (2 + 1, 2 + 2, 2 + 3, 1 + 1) = (3, 4, 5, 2). Divided by w =
  // 2 that is (1.5, 2, 2.5), and without the translation it is (2, 2, 2). In the other rows w is
  // 1, so they would pass without the division.
  const TransformCase cases[] = {
      {"origin", {0, 0, 0}, {1, 2, 3}, {0, 0, 0}, {1, 2, 3, 1}},
      {"unitX", {1, 0, 0}, {3, 2, 3}, {2, 0, 0}, {3, 2, 3, 1}},
      {"depth1", {1, 1, 1}, {1.5f, 2, 2.5f}, {2, 2, 2}, {3, 4, 5, 2}},
  };
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(c.name);
    D3DXVECTOR3 coord, normal;
    D3DXVECTOR4 full;
    D3DXVec3TransformCoord(&coord, &c.in, &m);
    D3DXVec3TransformNormal(&normal, &c.in, &m);
    D3DXVec3Transform(&full, &c.in, &m);
    ExpectVec3Near(c.coord, coord);
    ExpectVec3Near(c.normal, normal);
    EXPECT_NEAR(c.full.x, full.x, kEps);
    EXPECT_NEAR(c.full.y, full.y, kEps);
    EXPECT_NEAR(c.full.z, full.z, kEps);
    EXPECT_NEAR(c.full.w, full.w, kEps);
  }
  // Arrays honour strides: every other element of a packed array.
  D3DXVECTOR3 in[4] = {{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {9, 9, 9}};
  D3DXVECTOR3 out[2];
  // The output stride comes before the input stride, both in bytes. The input step of two vectors
  // reads in[0] and in[2]; a stride that was ignored would bring in the nines.
  D3DXVec3TransformCoordArray(out, sizeof(D3DXVECTOR3), in, 2 * sizeof(D3DXVECTOR3), &m, 2);
  ExpectVec3Near(D3DXVECTOR3(1, 2, 3), out[0]);
  ExpectVec3Near(D3DXVECTOR3(3, 2, 3), out[1]);
  // In place.
  D3DXVECTOR3 v(1, 0, 0);
  D3DXVec3TransformCoord(&v, &v, &m);
  ExpectVec3Near(D3DXVECTOR3(3, 2, 3), v);
}

TEST(D3DXMath, Vec2TransformRotatesRowVectorLikeRotationZ) {
  D3DXMATRIX rz;
  D3DXMatrixRotationZ(&rz, D3DX_PI / 2);
  D3DXVECTOR2 v(1, 0);
  D3DXVECTOR4 out;
  // A 2D vector is taken as (x, y, 0, 1), which is why w comes out as 1.
  D3DXVec2Transform(&out, &v, &rz);
  EXPECT_NEAR(0.0f, out.x, kEps);
  EXPECT_NEAR(1.0f, out.y, kEps);  // (x cos a - y sin a, x sin a + y cos a)
  EXPECT_NEAR(0.0f, out.z, kEps);
  EXPECT_NEAR(1.0f, out.w, kEps);
}

// Zero-length vectors must give zero vectors, not the NaN that dividing by the length would
// produce.
TEST(D3DXMath, NormalizeGivesUnitOrZero) {
  D3DXVECTOR3 v(3, 0, 4), out;
  D3DXVec3Normalize(&out, &v);
  ExpectVec3Near(D3DXVECTOR3(0.6f, 0, 0.8f), out);
  D3DXVECTOR3 zero(0, 0, 0);
  // out still holds (0.6, 0, 0.8) from the call above, so the check also proves that the zero
  // result is really written.
  D3DXVec3Normalize(&out, &zero);
  EXPECT_TRUE(out == zero);
  D3DXVECTOR2 z2(0, 0), o2;
  D3DXVec2Normalize(&o2, &z2);
  EXPECT_TRUE(o2 == z2);
  D3DXVECTOR4 z4(0, 0, 0, 0), o4;
  D3DXVec4Normalize(&o4, &z4);
  EXPECT_TRUE(o4 == z4);
  D3DXVECTOR4 v4(1, 1, 1, 1);
  D3DXVec4Normalize(&o4, &v4);
  EXPECT_NEAR(0.5f, o4.w, kEps);
}

TEST(D3DXMath, VectorBasics) {
  D3DXVECTOR3 a(1, 2, 3), b(4, 5, 6), c;
  EXPECT_FLOAT_EQ(32.0f, D3DXVec3Dot(&a, &b));
  D3DXVec3Cross(&c, &a, &b);
  // (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3). The x cross y = z check below fixes the
  // orientation.
  ExpectVec3Near(D3DXVECTOR3(-3, 6, -3), c);
  D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
  D3DXVec3Cross(&c, &x, &y);
  ExpectVec3Near(D3DXVECTOR3(0, 0, 1), c);
  EXPECT_FLOAT_EQ(std::sqrt(14.0f), D3DXVec3Length(&a));
  D3DXVec3Lerp(&c, &a, &b, 0.25f);
  ExpectVec3Near(D3DXVECTOR3(1.75f, 2.75f, 3.75f), c);
  D3DXVECTOR3 mixed(5, 0, 9);
  // Works per component: a supplies y = 2 and mixed the other two. It does not pick the longer
  // vector.
  D3DXVec3Maximize(&c, &a, &mixed);
  ExpectVec3Near(D3DXVECTOR3(5, 2, 9), c);
  D3DXVec3Minimize(&c, &a, &mixed);
  ExpectVec3Near(D3DXVECTOR3(1, 0, 3), c);
  EXPECT_TRUE(a + b == D3DXVECTOR3(5, 7, 9));
  EXPECT_TRUE(2.0f * a == D3DXVECTOR3(2, 4, 6));
  EXPECT_TRUE(-a == D3DXVECTOR3(-1, -2, -3));
  D3DXVECTOR2 p(1, 0), q(0, 1);
  // The value is p.x * q.y - p.y * q.x = 1, positive when q lies counter-clockwise from p.
  EXPECT_FLOAT_EQ(1.0f, D3DXVec2CCW(&p, &q));
}

TEST(D3DXMath, SplinesPassThroughTheirKnots) {
  D3DXVECTOR3 v0(0, 0, 0), v1(1, 0, 0), v2(2, 2, 0), v3(3, 2, 0), out;
  // The curve runs between the two middle points; v0 and v3 just shape it.
  D3DXVec3CatmullRom(&out, &v0, &v1, &v2, &v3, 0.0f);
  ExpectVec3Near(v1, out);
  D3DXVec3CatmullRom(&out, &v0, &v1, &v2, &v3, 1.0f);
  ExpectVec3Near(v2, out);
  // s = 0.5: 0.5 * (2 v1 + 0.5 (v2 - v0) + 0.25 (2 v0 - 5 v1 + 4 v2 - v3) + 0.125 (-v0 + 3 v1 - 3 v2 + v3))
  D3DXVec3CatmullRom(&out, &v0, &v1, &v2, &v3, 0.5f);
  ExpectVec3Near(D3DXVECTOR3(1.5f, 1.0f, 0.0f), out);
  D3DXVECTOR3 t1(1, 0, 0), t2(1, 0, 0);
  // Arguments go point, tangent, point, tangent. With the weights below x is 0.5*1 + 0.125*1 +
  // 0.5*2 - 0.125*1 = 1.5 and y is 0.5*2 = 1.
  D3DXVec3Hermite(&out, &v1, &t1, &v2, &t2, 0.5f);
  // h = (0.5, 0.125, 0.5, -0.125)
  ExpectVec3Near(D3DXVECTOR3(1.5f, 1.0f, 0.0f), out);
}

TEST(D3DXMath, ProjectAndUnprojectThroughViewport) {
  // An origin other than (0, 0) makes sure the viewport offset is added when projecting and
  // removed when unprojecting.
  D3DVIEWPORT9 vp = {10, 20, 640, 480, 0.0f, 1.0f};
  D3DXMATRIX proj, view, world;
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 640.0f / 480.0f, 1.0f, 100.0f);
  D3DXMatrixIdentity(&view);
  D3DXMatrixIdentity(&world);
  D3DXVECTOR3 centre(0, 0, 1), out;
  D3DXVec3Project(&out, &centre, &vp, &proj, &view, &world);
  ExpectVec3Near(D3DXVECTOR3(330, 260, 0), out, 1e-3f);  // near plane, viewport centre
  // At depth 2 with a 90 degree field of view the visible half height is 2 and the half width 2 *
  // 4/3, so this point lands on the edge: x = 10 + 640 = 650 and y = 20, since screen y runs
  // downwards.
  D3DXVECTOR3 corner(4.0f / 3.0f * 2, 2, 2);             // top right at depth 2
  D3DXVec3Project(&out, &corner, &vp, &proj, &view, &world);
  EXPECT_NEAR(650.0f, out.x, 1e-3f);
  EXPECT_NEAR(20.0f, out.y, 1e-3f);
  D3DXVECTOR3 back;
  ASSERT_NE(nullptr, D3DXVec3Unproject(&back, &out, &vp, &proj, &view, &world));
  ExpectVec3Near(corner, back, 1e-3f);
}

TEST(D3DXMath, QuaternionRotationsAgreeWithMatrices) {
  // Each angle is tried alone first and then all three together, so a failure tells a wrong axis
  // or sign from a wrong order of rotations.
  struct { float yaw, pitch, roll; } angles[] = {{0.3f, 0, 0}, {0, 0.5f, 0}, {0, 0, -0.9f}, {0.4f, -1.2f, 2.5f}};
  for (const auto& a : angles) {
    SCOPED_TRACE(testing::Message() << a.yaw << " " << a.pitch << " " << a.roll);
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, a.yaw, a.pitch, a.roll);
    D3DXMATRIX fromQ, direct;
    D3DXMatrixRotationQuaternion(&fromQ, &q);
    D3DXMatrixRotationYawPitchRoll(&direct, a.yaw, a.pitch, a.roll);
    ExpectMatrixNear(direct, fromQ);
    D3DXQUATERNION back;
    D3DXQuaternionRotationMatrix(&back, &direct);
    // The conversion from a matrix cannot know which of the two signs the original quaternion had.
    if (back.w * q.w < 0) back = -back;
    ExpectQuatNear(q, back);
  }
  // Axis-angle: 90 degrees about y.
  D3DXQUATERNION q;
  // Length 2 on purpose: the axis has to be normalised, or the result would not be a unit
  // quaternion.
  D3DXVECTOR3 yAxis(0, 2, 0);
  D3DXQuaternionRotationAxis(&q, &yAxis, D3DX_PI / 2);
  ExpectQuatNear(D3DXQUATERNION(0, std::sqrt(0.5f), 0, std::sqrt(0.5f)), q);
  D3DXVECTOR3 axis;
  float angle;
  D3DXQuaternionToAxisAngle(&q, &axis, &angle);
  EXPECT_NEAR(D3DX_PI / 2, angle, kEps);
  // The returned axis is the quaternion's vector part as it stands, of length sin 45, and not a
  // unit vector. A caller that needs a unit axis must normalise it.
  ExpectVec3Near(D3DXVECTOR3(0, std::sqrt(0.5f), 0), axis);
}

TEST(D3DXMath, QuaternionMultiplyIsFirstThenSecond) {
  D3DXQUATERNION qx, qy, q;
  D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
  D3DXQuaternionRotationAxis(&qx, &x, 0.7f);
  D3DXQuaternionRotationAxis(&qy, &y, -0.4f);
  // The left operand is the rotation applied first, the same order as mx * my. Rotations about x
  // and y do not commute, so swapped operands would fail the comparison.
  D3DXQuaternionMultiply(&q, &qx, &qy);
  D3DXMATRIX mx, my, mq;
  D3DXMatrixRotationX(&mx, 0.7f);
  D3DXMatrixRotationY(&my, -0.4f);
  D3DXMatrixRotationQuaternion(&mq, &q);
  ExpectMatrixNear(mx * my, mq);
  ExpectQuatNear(q, qx * qy);

  D3DXQUATERNION inv, id;
  // With norm 2 the conjugate alone is not the inverse; it must also be divided by the squared
  // norm 4 for the product to be the identity.
  D3DXQUATERNION scaled = qx * 2.0f;
  D3DXQuaternionInverse(&inv, &scaled);
  D3DXQuaternionMultiply(&id, &scaled, &inv);
  ExpectQuatNear(D3DXQUATERNION(0, 0, 0, 1), id);
  D3DXQUATERNION n;
  D3DXQuaternionNormalize(&n, &scaled);
  ExpectQuatNear(qx, n);
  D3DXQUATERNION zero(0, 0, 0, 0);
  D3DXQuaternionNormalize(&n, &zero);
  EXPECT_TRUE(n == zero);
}

TEST(D3DXMath, SlerpTable) {
  D3DXQUATERNION a, b, out;
  D3DXVECTOR3 z(0, 0, 1);
  D3DXQuaternionRotationAxis(&a, &z, 0.0f);
  D3DXQuaternionRotationAxis(&b, &z, D3DX_PI / 2);
  // Equal steps of t must give equal steps of angle: t = 0.25 of 90 degrees is 22.5 degrees.
  struct { float t; float angle; } cases[] = {{0.0f, 0.0f}, {0.5f, D3DX_PI / 4}, {1.0f, D3DX_PI / 2}, {0.25f, D3DX_PI / 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    D3DXQuaternionSlerp(&out, &a, &b, c.t);
    D3DXQUATERNION want;
    D3DXQuaternionRotationAxis(&want, &z, c.angle);
    ExpectQuatNear(want, out);
  }
  // The other sign of the same rotation takes the short way too.
  D3DXQUATERNION negB = -b;
  D3DXQuaternionSlerp(&out, &a, &negB, 0.5f);
  D3DXQUATERNION want;
  D3DXQuaternionRotationAxis(&want, &z, D3DX_PI / 4);
  ExpectQuatNear(want, out);
  // Identical inputs do not divide by zero.
  D3DXQuaternionSlerp(&out, &b, &b, 0.3f);
  ExpectQuatNear(b, out);
}

TEST(D3DXMath, PlanesTable) {
  D3DXPLANE p;
  // Normal (v2 - v1) x (v3 - v1) = (0, 0, 1) x (1, 0, 0) = +y.
  D3DXVECTOR3 a(0, 2, 0), b(0, 2, 1), c(1, 2, 0);
  // The offset is d = -dot(normal, point) = -2, so points on the plane satisfy y - 2 = 0. Swapping
  // two of the points would turn the normal round.
  D3DXPlaneFromPoints(&p, &a, &b, &c);
  EXPECT_NEAR(0, p.a, kEps);
  EXPECT_NEAR(1, p.b, kEps);
  EXPECT_NEAR(0, p.c, kEps);
  EXPECT_NEAR(-2, p.d, kEps);

  D3DXVECTOR3 pt(1, 1, 1), n(0, 0, 2);
  // The normal is kept at its given length 2, so d = -(2 * 1) = -2; the normalising call below
  // halves all four values, with the same plane as input and output.
  D3DXPlaneFromPointNormal(&p, &pt, &n);
  EXPECT_TRUE(p == D3DXPLANE(0, 0, 2, -2));
  D3DXPlaneNormalize(&p, &p);
  EXPECT_TRUE(p == D3DXPLANE(0, 0, 1, -1));
  D3DXVECTOR3 q(5, 5, 3);
  EXPECT_FLOAT_EQ(2.0f, D3DXPlaneDotCoord(&p, &q));
  // The point form includes d: 3 - 1 = 2. The normal form leaves it out and gives 3.
  EXPECT_FLOAT_EQ(3.0f, D3DXPlaneDotNormal(&p, &q));
  // With a zero normal there is nothing to divide by, and the 5 in d is cleared as well.
  D3DXPLANE zero(0, 0, 0, 5);
  D3DXPlaneNormalize(&p, &zero);
  EXPECT_TRUE(p == D3DXPLANE(0, 0, 0, 0));

  // Moving the plane y = 2 up by 3: transform by the inverse transpose of the translation.
  D3DXPLANE ground(0, 1, 0, -2), moved;
  D3DXMATRIX t, it;
  D3DXMatrixTranslation(&t, 0, 3, 0);
  D3DXMatrixInverse(&it, nullptr, &t);
  // Input and output are the same matrix, so the transpose must not read elements it has already
  // overwritten.
  D3DXMatrixTranspose(&it, &it);
  D3DXPlaneTransform(&moved, &ground, &it);
  EXPECT_NEAR(1, moved.b, kEps);
  EXPECT_NEAR(-5, moved.d, kEps);

  // Line through (0,0,0) and (0,4,0) meets y = 2 at (0,2,0); the line is not clipped to the segment.
  D3DXVECTOR3 l1(0, 0, 0), l2(0, 1, 0), hit;
  ASSERT_NE(nullptr, D3DXPlaneIntersectLine(&hit, &ground, &l1, &l2));
  ExpectVec3Near(D3DXVECTOR3(0, 2, 0), hit);
  // This line runs parallel to the plane and never meets it, which is reported by a null return.
  D3DXVECTOR3 h1(0, 0, 0), h2(1, 0, 0);
  EXPECT_EQ(nullptr, D3DXPlaneIntersectLine(&hit, &ground, &h1, &h2));
}

TEST(D3DXMath, ColoursTable) {
  // The packed order is alpha, red, green, blue from the top byte: 0x80, 0xFF, 0x40, 0x00. Each
  // byte is divided by 255, and the conversion back must give the same value.
  D3DXCOLOR c(0x80FF4000u);
  EXPECT_FLOAT_EQ(1.0f, c.r);
  EXPECT_FLOAT_EQ(64.0f / 255.0f, c.g);
  EXPECT_FLOAT_EQ(0.0f, c.b);
  EXPECT_FLOAT_EQ(128.0f / 255.0f, c.a);
  EXPECT_EQ(0x80FF4000u, static_cast<DWORD>(c));
  // Packing clamps each channel to 0..1 and rounds to the nearest of 255 steps: 0.499 goes down to
  // 0 and 254.6 up to 255, where plain truncation would give 254.
  struct { D3DXCOLOR in; DWORD want; } toDword[] = {
      {D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f), 0xFFFF0080u},  // clamped; 0.5 rounds to 128
      {D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.0f), 0x00000000u},
      {D3DXCOLOR(1.0f / 255.0f, 0.499f / 255.0f, 254.6f / 255.0f, 1.0f), 0xFF0100FFu},
  };
  for (const auto& t : toDword) EXPECT_EQ(t.want, static_cast<DWORD>(t.in));

  D3DXCOLOR a(0, 0.5f, 1, 1), b(1, 0.5f, 0, 0), out;
  D3DXColorLerp(&out, &a, &b, 0.25f);
  EXPECT_TRUE(out == D3DXCOLOR(0.25f, 0.5f, 0.75f, 0.75f));
  D3DXColorModulate(&out, &a, &b);
  EXPECT_TRUE(out == D3DXCOLOR(0, 0.25f, 0, 0));
  // Inverts red, green and blue as 1 - c and keeps alpha.
  D3DXColorNegative(&out, &a);
  EXPECT_TRUE(out == D3DXCOLOR(1, 0.5f, 0, 1));
  D3DXCOLOR grey(0.5f, 0.5f, 0.5f, 1), sat;
  // A grey equals its own luminance, so it stays the same whatever the saturation factor.
  D3DXColorAdjustSaturation(&sat, &grey, 3.0f);
  EXPECT_NEAR(0.5f, sat.r, kEps);
  // Channels move away from 0.5: 0 becomes 0.5 + 2 * (0 - 0.5) = -0.5 and 1 becomes 1.5. Nothing
  // is clamped at this stage, and alpha is left alone.
  D3DXColorAdjustContrast(&out, &a, 2.0f);
  EXPECT_TRUE(out == D3DXCOLOR(-0.5f, 0.5f, 1.5f, 1));
  EXPECT_TRUE(a * 2.0f == D3DXCOLOR(0, 1, 2, 2));
  EXPECT_TRUE(a + b == D3DXCOLOR(1, 1, 1, 1));
}

}  // namespace
