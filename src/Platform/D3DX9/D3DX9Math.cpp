/*
 * Implements D3DX math for vectors, matrices, quaternions, planes and colours. Vectors are rows
 * multiplied from the left, so in a * b the matrix a acts first and translation sits in the fourth
 * row; the builders, the quaternion product and the plane code all follow that order. Class
 * operators forward to the D3DX functions or to their own compound forms. Matrix and quaternion
 * products are finished before the output is written, which lets callers pass the same object as
 * input and output. Functions hand back their output pointer so calls can nest, and the ones that
 * can fail to find a result return null instead.
 */
#include "D3DX9/D3DX9Math.h"

#include "D3D9/D3D9Impl.h"

#include <algorithm>
#include <cstring>

// ---- Members

D3DXMATRIX::D3DXMATRIX(const FLOAT* pf) { std::memcpy(&_11, pf, sizeof(FLOAT) * 16); }

// Arguments come row by row, so the D3DXMATRIX(...) calls in the builders further down read as the
// matrix is laid out.
D3DXMATRIX::D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
                       FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44) {
  _11 = f11; _12 = f12; _13 = f13; _14 = f14;
  _21 = f21; _22 = f22; _23 = f23; _24 = f24;
  _31 = f31; _32 = f32; _33 = f33; _34 = f34;
  _41 = f41; _42 = f42; _43 = f43; _44 = f44;
}

// this is both the output and the left operand, which works because D3DXMatrixMultiply assigns its
// output after the whole product is done. The effect is to append mat: existing transforms run
// first, then mat.
D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat) {
  D3DXMatrixMultiply(this, this, &mat);
  return *this;
}

D3DXMATRIX& D3DXMATRIX::operator+=(const D3DXMATRIX& mat) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] += mat.m[i][j];
  return *this;
}

D3DXMATRIX& D3DXMATRIX::operator-=(const D3DXMATRIX& mat) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] -= mat.m[i][j];
  return *this;
}

D3DXMATRIX& D3DXMATRIX::operator*=(FLOAT f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] *= f;
  return *this;
}

D3DXMATRIX& D3DXMATRIX::operator/=(FLOAT f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] /= f;
  return *this;
}

D3DXMATRIX D3DXMATRIX::operator-() const { return *this * -1.0f; }

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mat) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &mat);
  return r;
}

// Works on a copy so that both operands stay unchanged; the compound operator does the arithmetic.
// The other binary forms below follow the same pattern.
D3DXMATRIX D3DXMATRIX::operator+(const D3DXMATRIX& mat) const {
  D3DXMATRIX r(*this);
  return r += mat;
}

D3DXMATRIX D3DXMATRIX::operator-(const D3DXMATRIX& mat) const {
  D3DXMATRIX r(*this);
  return r -= mat;
}

D3DXMATRIX D3DXMATRIX::operator*(FLOAT f) const {
  D3DXMATRIX r(*this);
  return r *= f;
}

D3DXMATRIX D3DXMATRIX::operator/(FLOAT f) const {
  D3DXMATRIX r(*this);
  return r /= f;
}

// Exact comparison without a tolerance: 0 equals -0, but a matrix holding a NaN is unequal even to
// itself. D3DXMatrixIsIdentity inherits this, so an identity reached through rounding may not
// count as one.
bool D3DXMATRIX::operator==(const D3DXMATRIX& mat) const {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (m[i][j] != mat.m[i][j]) return false;
  return true;
}

// Like the matrix form, this appends: the rotation held so far is applied first and q second.
D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
  D3DXQuaternionMultiply(this, this, &q);
  return *this;
}

D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
  D3DXQUATERNION r;
  D3DXQuaternionMultiply(&r, this, &q);
  return r;
}

// Maps each byte from 0..255 to 0..1. For example 0x80FF0000 gives r about 1, g and b 0, and a =
// 128/255, about 0.502.
D3DXCOLOR::D3DXCOLOR(DWORD argb) {
  const FLOAT f = 1.0f / 255.0f;
  r = f * static_cast<FLOAT>((argb >> 16) & 0xff);
  g = f * static_cast<FLOAT>((argb >> 8) & 0xff);
  b = f * static_cast<FLOAT>(argb & 0xff);
  a = f * static_cast<FLOAT>((argb >> 24) & 0xff);
}

// Clamps to 0..1 and rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128, which is 0x80.
static DWORD ColorByte(FLOAT v) {
  // The negated test matters: a NaN would slip past v <= 0.0f and reach the integer cast below,
  // which is undefined for it.
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 0xff;
  return static_cast<DWORD>(v * 255.0f + 0.5f);
}

// Colours outside 0..1, which the arithmetic functions can produce, are clamped per channel here,
// so one channel can't spill into its neighbour's byte.
D3DXCOLOR::operator DWORD() const {
  return (ColorByte(a) << 24) | (ColorByte(r) << 16) | (ColorByte(g) << 8) | ColorByte(b);
}

// ---- 2D vectors

FLOAT D3DXVec2Length(const D3DXVECTOR2* pV) { return std::sqrt(pV->x * pV->x + pV->y * pV->y); }
FLOAT D3DXVec2LengthSq(const D3DXVECTOR2* pV) { return pV->x * pV->x + pV->y * pV->y; }
FLOAT D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->x + a->y * b->y; }
// The z component of the 3D cross product with both z set to 0. With y up it is positive when b
// lies counter-clockwise from a: (1,0) and (0,1) give 1, and swapping them gives -1.
FLOAT D3DXVec2CCW(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->y - a->y * b->x; }

D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* o, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *o = D3DXVECTOR2(a->x + b->x, a->y + b->y);
  return o;
}
D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* o, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *o = D3DXVECTOR2(a->x - b->x, a->y - b->y);
  return o;
}
D3DXVECTOR2* D3DXVec2Minimize(D3DXVECTOR2* o, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *o = D3DXVECTOR2(std::min(a->x, b->x), std::min(a->y, b->y));
  return o;
}
D3DXVECTOR2* D3DXVec2Maximize(D3DXVECTOR2* o, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *o = D3DXVECTOR2(std::max(a->x, b->x), std::max(a->y, b->y));
  return o;
}
D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* o, const D3DXVECTOR2* v, FLOAT s) {
  *o = *v * s;
  return o;
}
// s is not clamped: 0 gives a, 1 gives b up to rounding, and values outside 0..1 extrapolate past
// the ends.
D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* o, const D3DXVECTOR2* a, const D3DXVECTOR2* b, FLOAT s) {
  *o = D3DXVECTOR2(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y));
  return o;
}
// A vector of length exactly zero gives the zero vector instead of dividing by zero; the 3D, 4D,
// quaternion and plane versions do the same. (3,4) has length 5 and gives (0.6, 0.8).
D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* o, const D3DXVECTOR2* v) {
  FLOAT len = D3DXVec2Length(v);
  *o = len == 0.0f ? D3DXVECTOR2(0.0f, 0.0f) : *v / len;
  return o;
}

namespace {

// Cubic Hermite basis in the order the callers use it: first point, first tangent, second point,
// second tangent. At s = 0 the weights are 1, 0, 0, 0 and at s = 1 they are 0, 0, 1, 0, so the
// curve meets both points; at s = 0.5 they are 0.5, 0.125, 0.5, -0.125.
void HermiteWeights(FLOAT s, FLOAT* h) {
  FLOAT s2 = s * s, s3 = s2 * s;
  h[0] = 2.0f * s3 - 3.0f * s2 + 1.0f;
  h[1] = s3 - 2.0f * s2 + s;
  h[2] = -2.0f * s3 + 3.0f * s2;
  h[3] = s3 - s2;
}

// The curve runs from v1 at s = 0 to v2 at s = 1; v0 and v3 just shape the tangents, the one at v1
// being (v2 - v0) / 2. The polynomial is written doubled and halved at the end. With the scalars
// 0, 1, 2, 3 and s = 0.5 the sum is 2 + 1 + 0 + 0 = 3, giving 1.5.
template <typename V>
V CatmullRom(const V& v0, const V& v1, const V& v2, const V& v3, FLOAT s) {
  FLOAT s2 = s * s, s3 = s2 * s;
  return (v1 * 2.0f + (v2 - v0) * s + (v0 * 2.0f - v1 * 5.0f + v2 * 4.0f - v3) * s2 +
          (v1 * 3.0f - v0 - v2 * 3.0f + v3) * s3) *
         0.5f;
}

}  // namespace

D3DXVECTOR2* D3DXVec2Hermite(D3DXVECTOR2* o, const D3DXVECTOR2* v1, const D3DXVECTOR2* t1, const D3DXVECTOR2* v2,
                             const D3DXVECTOR2* t2, FLOAT s) {
  FLOAT h[4];
  HermiteWeights(s, h);
  *o = *v1 * h[0] + *t1 * h[1] + *v2 * h[2] + *t2 * h[3];
  return o;
}
D3DXVECTOR2* D3DXVec2CatmullRom(D3DXVECTOR2* o, const D3DXVECTOR2* v0, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2,
                                const D3DXVECTOR2* v3, FLOAT s) {
  *o = CatmullRom(*v0, *v1, *v2, *v3, s);
  return o;
}
// Weights are 1 - f - g for v1, f for v2 and g for v3. The point lies inside the triangle when f
// and g are not negative and f + g is at most 1.
D3DXVECTOR2* D3DXVec2BaryCentric(D3DXVECTOR2* o, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2, const D3DXVECTOR2* v3,
                                 FLOAT f, FLOAT g) {
  *o = *v1 + (*v2 - *v1) * f + (*v3 - *v1) * g;
  return o;
}

// Row vector (x, y, z, w) times m. The fourth row of m is scaled by w, so callers pass w = 1 for
// points, which then pick up the translation, and w = 0 for directions, which do not.
static D3DXVECTOR4 Row4(FLOAT x, FLOAT y, FLOAT z, FLOAT w, const D3DXMATRIX* m) {
  return D3DXVECTOR4(x * m->_11 + y * m->_21 + z * m->_31 + w * m->_41, x * m->_12 + y * m->_22 + z * m->_32 + w * m->_42,
                     x * m->_13 + y * m->_23 + z * m->_33 + w * m->_43, x * m->_14 + y * m->_24 + z * m->_34 + w * m->_44);
}

D3DXVECTOR4* D3DXVec2Transform(D3DXVECTOR4* o, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  *o = Row4(v->x, v->y, 0.0f, 1.0f, m);
  return o;
}
// Treats v as a point and divides by the resulting w, so projective matrices give final
// coordinates. For an affine matrix, whose fourth column is 0, 0, 0, 1, w is 1 and the division
// changes nothing.
D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* o, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Row4(v->x, v->y, 0.0f, 1.0f, m);
  *o = D3DXVECTOR2(r.x / r.w, r.y / r.w);
  return o;
}
// w = 0 drops the translation, and no division follows. The matrix is applied as given, so to keep
// surface normals perpendicular under non-uniform scaling the caller has to pass the inverse
// transpose.
D3DXVECTOR2* D3DXVec2TransformNormal(D3DXVECTOR2* o, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Row4(v->x, v->y, 0.0f, 0.0f, m);
  *o = D3DXVECTOR2(r.x, r.y);
  return o;
}

namespace {

// Applies f to n elements whose strides are in bytes, not elements, so the vectors may sit inside
// larger vertex structures. Input and output strides are independent. Elements are handled one at
// a time in rising order, and n = 0 touches no memory.
template <typename Out, typename In, typename F>
Out* StridedArray(Out* out, UINT outStride, const In* in, UINT inStride, UINT n, F f) {
  BYTE* po = reinterpret_cast<BYTE*>(out);
  const BYTE* pi = reinterpret_cast<const BYTE*>(in);
  // The index is widened before the multiplication so that index times stride does not wrap at 32
  // bits where size_t is 64 bits wide.
  for (UINT i = 0; i < n; ++i) f(reinterpret_cast<Out*>(po + static_cast<size_t>(i) * outStride),
                                 reinterpret_cast<const In*>(pi + static_cast<size_t>(i) * inStride));
  return out;
}

}  // namespace

D3DXVECTOR4* D3DXVec2TransformArray(D3DXVECTOR4* o, UINT os, const D3DXVECTOR2* v, UINT vs, const D3DXMATRIX* m,
                                    UINT n) {
  return StridedArray(o, os, v, vs, n, [m](D3DXVECTOR4* a, const D3DXVECTOR2* b) { D3DXVec2Transform(a, b, m); });
}
D3DXVECTOR2* D3DXVec2TransformCoordArray(D3DXVECTOR2* o, UINT os, const D3DXVECTOR2* v, UINT vs, const D3DXMATRIX* m,
                                         UINT n) {
  return StridedArray(o, os, v, vs, n,
                      [m](D3DXVECTOR2* a, const D3DXVECTOR2* b) { D3DXVec2TransformCoord(a, b, m); });
}
D3DXVECTOR2* D3DXVec2TransformNormalArray(D3DXVECTOR2* o, UINT os, const D3DXVECTOR2* v, UINT vs, const D3DXMATRIX* m,
                                          UINT n) {
  return StridedArray(o, os, v, vs, n,
                      [m](D3DXVECTOR2* a, const D3DXVECTOR2* b) { D3DXVec2TransformNormal(a, b, m); });
}

// ---- 3D vectors

FLOAT D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }
FLOAT D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
FLOAT D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Perpendicular to both inputs, with the order deciding the sign: (1,0,0) and (0,1,0) give
// (0,0,1). Parallel inputs give the zero vector, which D3DXPlaneFromPoints and LookAt then pass
// through normalisation.
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *o = D3DXVECTOR3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  return o;
}
D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *o = *a + *b;
  return o;
}
D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *o = *a - *b;
  return o;
}
D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *o = D3DXVECTOR3(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z));
  return o;
}
D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *o = D3DXVECTOR3(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z));
  return o;
}
D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* o, const D3DXVECTOR3* v, FLOAT s) {
  *o = *v * s;
  return o;
}
D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b, FLOAT s) {
  *o = D3DXVECTOR3(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z));
  return o;
}
// The length is taken before o is written, so normalising in place works; LookAt and
// D3DXPlaneFromPoints rely on that.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* o, const D3DXVECTOR3* v) {
  FLOAT len = D3DXVec3Length(v);
  *o = len == 0.0f ? D3DXVECTOR3(0.0f, 0.0f, 0.0f) : D3DXVECTOR3(*v) / len;
  return o;
}
D3DXVECTOR3* D3DXVec3Hermite(D3DXVECTOR3* o, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1, const D3DXVECTOR3* v2,
                             const D3DXVECTOR3* t2, FLOAT s) {
  FLOAT h[4];
  HermiteWeights(s, h);
  *o = *v1 * h[0] + *t1 * h[1] + *v2 * h[2] + *t2 * h[3];
  return o;
}
D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* o, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                const D3DXVECTOR3* v3, FLOAT s) {
  *o = CatmullRom(*v0, *v1, *v2, *v3, s);
  return o;
}
D3DXVECTOR3* D3DXVec3BaryCentric(D3DXVECTOR3* o, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2, const D3DXVECTOR3* v3,
                                 FLOAT f, FLOAT g) {
  *o = *v1 + (*v2 - *v1) * f + (*v3 - *v1) * g;
  return o;
}
// Keeps all four components, with no division by w, unlike D3DXVec3TransformCoord.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* o, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  *o = Row4(v->x, v->y, v->z, 1.0f, m);
  return o;
}
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* o, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Row4(v->x, v->y, v->z, 1.0f, m);
  *o = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
  return o;
}
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* o, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Row4(v->x, v->y, v->z, 0.0f, m);
  *o = D3DXVECTOR3(r.x, r.y, r.z);
  return o;
}
D3DXVECTOR4* D3DXVec3TransformArray(D3DXVECTOR4* o, UINT os, const D3DXVECTOR3* v, UINT vs, const D3DXMATRIX* m,
                                    UINT n) {
  return StridedArray(o, os, v, vs, n, [m](D3DXVECTOR4* a, const D3DXVECTOR3* b) { D3DXVec3Transform(a, b, m); });
}
D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* o, UINT os, const D3DXVECTOR3* v, UINT vs, const D3DXMATRIX* m,
                                         UINT n) {
  return StridedArray(o, os, v, vs, n,
                      [m](D3DXVECTOR3* a, const D3DXVECTOR3* b) { D3DXVec3TransformCoord(a, b, m); });
}
D3DXVECTOR3* D3DXVec3TransformNormalArray(D3DXVECTOR3* o, UINT os, const D3DXVECTOR3* v, UINT vs, const D3DXMATRIX* m,
                                          UINT n) {
  return StridedArray(o, os, v, vs, n,
                      [m](D3DXVECTOR3* a, const D3DXVECTOR3* b) { D3DXVec3TransformNormal(a, b, m); });
}

// Concatenates world, then view, then projection, although the parameters are listed the other way
// round. A null matrix counts as identity, so callers may leave out stages.
static D3DXMATRIX WorldViewProjection(const D3DXMATRIX* proj, const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (world) m = *world;
  if (view) m *= *view;
  if (proj) m *= *proj;
  return m;
}

// Takes v through the combined matrix to normalised device coordinates and then, if a viewport is
// given, to pixels and viewport depth. Without a viewport the normalised coordinates are returned
// as they are.
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* o, const D3DXVECTOR3* v, const D3DVIEWPORT9* vp, const D3DXMATRIX* proj,
                             const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = WorldViewProjection(proj, view, world);
  D3DXVECTOR3 r;
  D3DXVec3TransformCoord(&r, v, &m);
  if (vp) {
    // Maps -1..1 to X..X + Width, so 0 in a 640-wide viewport at X = 0 gives 320.
    r.x = static_cast<FLOAT>(vp->X) + (1.0f + r.x) * static_cast<FLOAT>(vp->Width) * 0.5f;
    // The sign is turned because normalised y points up while pixel rows count downwards: y = 1
    // lands on the top edge.
    r.y = static_cast<FLOAT>(vp->Y) + (1.0f - r.y) * static_cast<FLOAT>(vp->Height) * 0.5f;
    r.z = vp->MinZ + r.z * (vp->MaxZ - vp->MinZ);
  }
  *o = r;
  return o;
}

// Runs D3DXVec3Project backwards: the viewport mapping is undone first, then the inverse of the
// combined matrix is applied. Returns null and leaves o untouched when that matrix has no inverse.
D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* o, const D3DXVECTOR3* v, const D3DVIEWPORT9* vp, const D3DXMATRIX* proj,
                               const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m = WorldViewProjection(proj, view, world);
  // m may be both source and destination, since the inverse is worked out in a separate array
  // before anything is stored.
  if (!D3DXMatrixInverse(&m, nullptr, &m)) return nullptr;
  D3DXVECTOR3 r(*v);
  if (vp) {
    // Undoes the pixel mapping: with X = 0 and Width = 640, pixel 320 becomes 2 * 320 / 640 - 1 =
    // 0. Width, Height and the MinZ..MaxZ span are divisors, so they must not be zero.
    r.x = 2.0f * (r.x - static_cast<FLOAT>(vp->X)) / static_cast<FLOAT>(vp->Width) - 1.0f;
    r.y = 1.0f - 2.0f * (r.y - static_cast<FLOAT>(vp->Y)) / static_cast<FLOAT>(vp->Height);
    r.z = (r.z - vp->MinZ) / (vp->MaxZ - vp->MinZ);
  }
  D3DXVec3TransformCoord(o, &r, &m);
  return o;
}

// ---- 4D vectors

FLOAT D3DXVec4Length(const D3DXVECTOR4* v) { return std::sqrt(D3DXVec4LengthSq(v)); }
FLOAT D3DXVec4LengthSq(const D3DXVECTOR4* v) { return v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w; }
FLOAT D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
D3DXVECTOR4* D3DXVec4Add(D3DXVECTOR4* o, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *o = *a + *b;
  return o;
}
D3DXVECTOR4* D3DXVec4Subtract(D3DXVECTOR4* o, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *o = *a - *b;
  return o;
}
D3DXVECTOR4* D3DXVec4Minimize(D3DXVECTOR4* o, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *o = D3DXVECTOR4(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z), std::min(a->w, b->w));
  return o;
}
D3DXVECTOR4* D3DXVec4Maximize(D3DXVECTOR4* o, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *o = D3DXVECTOR4(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z), std::max(a->w, b->w));
  return o;
}
D3DXVECTOR4* D3DXVec4Scale(D3DXVECTOR4* o, const D3DXVECTOR4* v, FLOAT s) {
  *o = *v * s;
  return o;
}
D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* o, const D3DXVECTOR4* a, const D3DXVECTOR4* b, FLOAT s) {
  *o = *a + (*b - *a) * s;
  return o;
}
// Scales by the length over all four components; w takes part like the others and is not treated
// as a homogeneous divisor.
D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* o, const D3DXVECTOR4* v) {
  FLOAT len = D3DXVec4Length(v);
  *o = len == 0.0f ? D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f) : *v / len;
  return o;
}
// Uses the vector's own w, so the caller decides how much of the translation applies.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* o, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  *o = Row4(v->x, v->y, v->z, v->w, m);
  return o;
}
D3DXVECTOR4* D3DXVec4TransformArray(D3DXVECTOR4* o, UINT os, const D3DXVECTOR4* v, UINT vs, const D3DXMATRIX* m,
                                    UINT n) {
  return StridedArray(o, os, v, vs, n, [m](D3DXVECTOR4* a, const D3DXVECTOR4* b) { D3DXVec4Transform(a, b, m); });
}

// ---- Matrices

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* o) {
  *o = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return o;
}

BOOL D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  D3DXMATRIX id;
  D3DXMatrixIdentity(&id);
  return *m == id ? TRUE : FALSE;
}

// Row i of a times column j of b. The product goes into r first because o may be a or b; writing
// straight into o would overwrite elements that later sums still read.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* o, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] + a->m[i][3] * b->m[3][j];
  *o = r;
  return o;
}

// Yields the transpose of a * b, for consumers that want the columns of the product stored as
// rows.
D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* o, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, a, b);
  return D3DXMatrixTranspose(o, &r);
}

// The temporary makes in-place use work: otherwise m[0][1] would be overwritten before it was
// copied to m[1][0].
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* o, const D3DXMATRIX* m) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  *o = r;
  return o;
}


// Shares the double-precision helper with D3DXMatrixInverse and discards the adjugate, so both
// report the same determinant.
FLOAT D3DXMatrixDeterminant(const D3DXMATRIX* m) {
  double inv[16], det;
  d3d9impl::MatrixAdjugate(*m, inv, &det);
  return static_cast<FLOAT>(det);
}

// Divides the adjugate by the determinant, staying in double until the final store. The
// determinant is reported even when the inversion fails, and on failure o is left unchanged.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* o, FLOAT* pDeterminant, const D3DXMATRIX* m) {
  double inv[16], det;
  d3d9impl::MatrixAdjugate(*m, inv, &det);
  if (pDeterminant) *pDeterminant = static_cast<FLOAT>(det);
  // Rejects just an exact zero or a non-finite determinant. A nearly singular matrix still passes
  // and yields very large elements, so callers needing a tolerance must check the determinant
  // themselves.
  if (det == 0.0 || !std::isfinite(det)) return nullptr;
  double s = 1.0 / det;
  // Walks the output as a flat array of sixteen floats starting at _11, which depends on the
  // row-order layout of D3DMATRIX.
  for (int i = 0; i < 16; ++i) (&o->_11)[i] = static_cast<FLOAT>(inv[i] * s);
  return o;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* o, FLOAT sx, FLOAT sy, FLOAT sz) {
  *o = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
  return o;
}

// The offsets belong in the fourth row because vectors multiply from the left; Row4 adds them
// scaled by w.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* o, FLOAT x, FLOAT y, FLOAT z) {
  *o = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
  return o;
}

// Angles are in radians. A positive angle turns +y towards +z: at a quarter turn (0,1,0) becomes
// (0,0,1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* o, FLOAT a) {
  FLOAT s = std::sin(a), c = std::cos(a);
  *o = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return o;
}

// A positive angle turns +z towards +x, which is why the signs of s are placed opposite to those
// in the X and Z versions.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* o, FLOAT a) {
  FLOAT s = std::sin(a), c = std::cos(a);
  *o = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return o;
}

// A positive angle turns +x towards +y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* o, FLOAT a) {
  FLOAT s = std::sin(a), c = std::cos(a);
  *o = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return o;
}

// Rotation about any axis through the origin. The axis is normalised first since the formula holds
// for unit vectors. For the z axis it reduces to D3DXMatrixRotationZ: t * 1 + c is 1 at _33, and
// _12 is s.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* o, const D3DXVECTOR3* pV, FLOAT a) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, pV);
  FLOAT s = std::sin(a), c = std::cos(a), t = 1.0f - c;
  *o = D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,
                  t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,
                  t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0,
                  0, 0, 0, 1);
  return o;
}

// Expects a unit quaternion and does not normalise it; another length would bring scaling or shear
// into the matrix. (0, 0, sin(a/2), cos(a/2)) gives the same matrix as D3DXMatrixRotationZ(a).
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* o, const D3DXQUATERNION* q) {
  FLOAT x = q->x, y = q->y, z = q->z, w = q->w;
  *o = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                  2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                  2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
                  0, 0, 0, 1);
  return o;
}

// Applies roll about z first, then pitch about x, then yaw about y.
// D3DXQuaternionRotationYawPitchRoll uses the same order, so the two can be interchanged.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* o, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  D3DXMATRIX mr, mp, my;
  D3DXMatrixRotationZ(&mr, roll);
  D3DXMatrixRotationX(&mp, pitch);
  D3DXMatrixRotationY(&my, yaw);
  *o = mr * mp * my;
  return o;
}

// Composes, in order: scaling about sc along the axes turned by sr, rotation r about rc, then
// translation t. Each pointer may be null to leave that part out. For example s = (2,2,2) with sc
// = (1,0,0) moves (3,0,0) to (2,0,0), then (4,0,0), then (5,0,0).
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* o, const D3DXVECTOR3* sc, const D3DXQUATERNION* sr,
                                     const D3DXVECTOR3* s, const D3DXVECTOR3* rc, const D3DXQUATERNION* r,
                                     const D3DXVECTOR3* t) {
  D3DXMATRIX m, tmp;
  D3DXMatrixIdentity(&m);
  // sc and sr are used just with a scale; without one their moves and turns would cancel out.
  if (s) {
    D3DXMATRIX msr, msrInv;
    D3DXMatrixIdentity(&msr);
    if (sr) D3DXMatrixRotationQuaternion(&msr, sr);
    D3DXMatrixTranspose(&msrInv, &msr);  // a rotation's inverse
    // tmp is refilled by each builder and consumed by the multiplication in the same statement, so
    // one temporary serves all steps.
    if (sc) m *= *D3DXMatrixTranslation(&tmp, -sc->x, -sc->y, -sc->z);
    m *= msrInv;
    m *= *D3DXMatrixScaling(&tmp, s->x, s->y, s->z);
    m *= msr;
    if (sc) m *= *D3DXMatrixTranslation(&tmp, sc->x, sc->y, sc->z);
  }
  // Moves the rotation centre to the origin, rotates, and moves it back. rc without r has no
  // effect.
  if (r) {
    if (rc) m *= *D3DXMatrixTranslation(&tmp, -rc->x, -rc->y, -rc->z);
    m *= *D3DXMatrixRotationQuaternion(&tmp, r);
    if (rc) m *= *D3DXMatrixTranslation(&tmp, rc->x, rc->y, rc->z);
  }
  if (t) m *= *D3DXMatrixTranslation(&tmp, t->x, t->y, t->z);
  *o = m;
  return o;
}

// Lifts the 2D arguments into 3D and reuses D3DXMatrixTransformation, turning both angles into
// rotations about z. Null pointers are passed on as null so that the optional parts stay optional.
D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* o, const D3DXVECTOR2* sc, FLOAT srot, const D3DXVECTOR2* s,
                                       const D3DXVECTOR2* rc, FLOAT rot, const D3DXVECTOR2* t) {
  D3DXVECTOR3 sc3, s3, rc3, t3;
  D3DXQUATERNION sr, r;
  D3DXVECTOR3 zAxis(0, 0, 1);
  if (sc) sc3 = D3DXVECTOR3(sc->x, sc->y, 0);
  // A z scale of 1 leaves depth alone; 0 would flatten z and make the matrix singular.
  if (s) s3 = D3DXVECTOR3(s->x, s->y, 1);
  if (rc) rc3 = D3DXVECTOR3(rc->x, rc->y, 0);
  if (t) t3 = D3DXVECTOR3(t->x, t->y, 0);
  D3DXQuaternionRotationAxis(&sr, &zAxis, srot);
  D3DXQuaternionRotationAxis(&r, &zAxis, rot);
  return D3DXMatrixTransformation(o, sc ? &sc3 : nullptr, &sr, s ? &s3 : nullptr, rc ? &rc3 : nullptr, &r,
                                  t ? &t3 : nullptr);
}

// Scales uniformly about the origin, rotates about rc, then translates. Being uniform, the scale
// needs no orientation of its own.
D3DXMATRIX* D3DXMatrixAffineTransformation(D3DXMATRIX* o, FLOAT scaling, const D3DXVECTOR3* rc,
                                           const D3DXQUATERNION* r, const D3DXVECTOR3* t) {
  D3DXMATRIX m, tmp;
  D3DXMatrixScaling(&m, scaling, scaling, scaling);
  if (r) {
    if (rc) m *= *D3DXMatrixTranslation(&tmp, -rc->x, -rc->y, -rc->z);
    m *= *D3DXMatrixRotationQuaternion(&tmp, r);
    if (rc) m *= *D3DXMatrixTranslation(&tmp, rc->x, rc->y, rc->z);
  }
  if (t) m *= *D3DXMatrixTranslation(&tmp, t->x, t->y, t->z);
  *o = m;
  return o;
}

// Splits a matrix built as scale, then rotation, then translation. With row vectors each of the
// first three rows is a unit rotation row times one scale factor, so the row lengths are the
// scales. Shear is not detected. Each output may be null.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* os, D3DXQUATERNION* orot, D3DXVECTOR3* ot, const D3DXMATRIX* m) {
  D3DXVECTOR3 rows[3] = {D3DXVECTOR3(m->_11, m->_12, m->_13), D3DXVECTOR3(m->_21, m->_22, m->_23),
                         D3DXVECTOR3(m->_31, m->_32, m->_33)};
  D3DXVECTOR3 scale(D3DXVec3Length(&rows[0]), D3DXVec3Length(&rows[1]), D3DXVec3Length(&rows[2]));
  // A mirror shows as a negative determinant; it is put into the x scale.
  D3DXVECTOR3 c;
  // The triple product of the rows is the determinant of the 3x3 part. Rows (2,0,0), (0,3,0),
  // (0,0,-4) give -24, so the scale becomes (-2, 3, 4) and what remains is a proper rotation,
  // which a quaternion can hold.
  D3DXVec3Cross(&c, &rows[0], &rows[1]);
  if (D3DXVec3Dot(&c, &rows[2]) < 0.0f) scale.x = -scale.x;
  if (os) *os = scale;
  if (ot) *ot = D3DXVECTOR3(m->_41, m->_42, m->_43);
  // With a zero scale the rotation can't be recovered. Scale and translation have already been
  // written at this point; orot has not.
  if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) return D3DERR_INVALIDCALL;
  if (orot) {
    // Dividing by the signed scale moves the mirror out of the first row, as
    // D3DXQuaternionRotationMatrix needs a pure rotation.
    D3DXMATRIX r(rows[0].x / scale.x, rows[0].y / scale.x, rows[0].z / scale.x, 0, rows[1].x / scale.y,
                 rows[1].y / scale.y, rows[1].z / scale.y, 0, rows[2].x / scale.z, rows[2].y / scale.z,
                 rows[2].z / scale.z, 0, 0, 0, 0, 1);
    D3DXQuaternionRotationMatrix(orot, &r);
  }
  return S_OK;
}

// Builds a view matrix from the direction that should become +z. The camera axes go into columns,
// which inverts the camera's rotation, and the last row is the eye position negated along those
// axes. With the eye at (0,0,-5), zdir (0,0,5) and up (0,1,0), the origin ends up at z = 5. up
// must not be parallel to zdir, or x and y come out as zero.
static D3DXMATRIX* LookAt(D3DXMATRIX* o, const D3DXVECTOR3& eye, const D3DXVECTOR3& zdir, const D3DXVECTOR3& up) {
  D3DXVECTOR3 z, x, y;
  D3DXVec3Normalize(&z, &zdir);
  D3DXVec3Cross(&x, &up, &z);
  // up need be neither unit length nor perpendicular to z, so x has to be normalised. y needs no
  // such step, being the cross product of two perpendicular unit vectors.
  D3DXVec3Normalize(&x, &x);
  D3DXVec3Cross(&y, &z, &x);
  *o = D3DXMATRIX(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -D3DXVec3Dot(&x, &eye),
                  -D3DXVec3Dot(&y, &eye), -D3DXVec3Dot(&z, &eye), 1);
  return o;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* o, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  return LookAt(o, *eye, *at - *eye, *up);
}

// Passing the reversed direction makes the camera look along -z, as the right-handed projections
// expect.
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* o, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  return LookAt(o, *eye, *eye - *at, *up);
}

// w and h are the view size at the near plane. The 1 in the third row copies view z into w for the
// later divide, and depth maps zn to 0 and zf to 1: with zn = 1 and zf = 11, z = 11 gives (12.1 -
// 1.1) / 11 = 1.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* o, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *o = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return o;
}

// Visible points have negative z here, so w is taken as -z and the depth scale changes sign;
// zn..zf in front of the eye still maps to 0..1.
D3DXMATRIX* D3DXMatrixPerspectiveRH(D3DXMATRIX* o, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *o = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return o;
}

// fovy is the full vertical angle in radians and aspect is width over height. A quarter-turn angle
// gives ys = 1, and with aspect 4/3 xs is 0.75.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* o, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  FLOAT ys = 1.0f / std::tan(fovy * 0.5f), xs = ys / aspect;
  *o = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  return o;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* o, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  FLOAT ys = 1.0f / std::tan(fovy * 0.5f), xs = ys / aspect;
  *o = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return o;
}

// l, r, b and t are the window edges on the near plane. The offsets sit in the third row so that
// they grow with z and the divide by w turns them into a constant shift. With l = -r and b = -t
// they vanish and this equals D3DXMatrixPerspectiveLH.
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* o, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf) {
  *o = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (l - r), (t + b) / (b - t),
                  zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return o;
}

// w stays 1, so size does not change with distance and depth is linear from 0 at zn to 1 at zf.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* o, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *o = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return o;
}

D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* o, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  *o = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zn - zf), 0, 0, 0, zn / (zn - zf), 1);
  return o;
}

// Here the offsets go in the fourth row, since there is no divide by z. With l = 0, r = 640, b =
// 480, t = 0, the point (0,0) maps to (-1, 1) and (640, 480) to (1, -1), which is pixel addressing
// with y downwards.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* o, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf) {
  *o = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                  (t + b) / (b - t), zn / (zn - zf), 1);
  return o;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* o, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf) {
  *o = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zn - zf), 0, (l + r) / (l - r),
                  (t + b) / (b - t), zn / (zn - zf), 1);
  return o;
}

// Moves each point back by twice its signed distance along the normal, which holds for a unit
// normal, hence the normalisation. The plane (0,1,0,0) simply negates y.
D3DXMATRIX* D3DXMatrixReflect(D3DXMATRIX* o, const D3DXPLANE* pPlane) {
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, pPlane);
  *o = D3DXMATRIX(1 - 2 * p.a * p.a, -2 * p.a * p.b, -2 * p.a * p.c, 0,
                  -2 * p.a * p.b, 1 - 2 * p.b * p.b, -2 * p.b * p.c, 0,
                  -2 * p.a * p.c, -2 * p.b * p.c, 1 - 2 * p.c * p.c, 0,
                  -2 * p.a * p.d, -2 * p.b * p.d, -2 * p.c * p.d, 1);
  return o;
}

// Flattens geometry onto the plane along rays from l: w = 0 is a light direction, w = 1 a light
// position. The result is homogeneous and has to be divided by w. For l = (0,1,0,0) and the plane
// y = 0, (3,2,5,1) becomes (-3,0,-5,-1), which is (3,0,5).
D3DXMATRIX* D3DXMatrixShadow(D3DXMATRIX* o, const D3DXVECTOR4* l, const D3DXPLANE* pPlane) {
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, pPlane);
  FLOAT d = p.a * l->x + p.b * l->y + p.c * l->z + p.d * l->w;
  const FLOAT pl[4] = {p.a, p.b, p.c, p.d};
  const FLOAT lv[4] = {l->x, l->y, l->z, l->w};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) o->m[i][j] = pl[i] * lv[j] - (i == j ? d : 0.0f);
  return o;
}

// ---- Quaternions

FLOAT D3DXQuaternionLength(const D3DXQUATERNION* q) { return std::sqrt(D3DXQuaternionLengthSq(q)); }
FLOAT D3DXQuaternionLengthSq(const D3DXQUATERNION* q) { return q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w; }
FLOAT D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* o) {
  *o = D3DXQUATERNION(0, 0, 0, 1);
  return o;
}

BOOL D3DXQuaternionIsIdentity(const D3DXQUATERNION* q) {
  return q->x == 0.0f && q->y == 0.0f && q->z == 0.0f && q->w == 1.0f ? TRUE : FALSE;
}

// For a unit quaternion this is the opposite rotation; for other lengths use
// D3DXQuaternionInverse, which also divides by the squared length.
D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* o, const D3DXQUATERNION* q) {
  *o = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
  return o;
}

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* o, const D3DXQUATERNION* q) {
  FLOAT len = D3DXQuaternionLength(q);
  *o = len == 0.0f ? D3DXQUATERNION(0, 0, 0, 0) : *q / len;
  return o;
}

// Conjugate over squared length, so (0,0,0,2) gives (0,0,0,0.5). A zero quaternion gives zero.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* o, const D3DXQUATERNION* q) {
  FLOAT n = D3DXQuaternionLengthSq(q);
  if (n == 0.0f) {
    *o = D3DXQUATERNION(0, 0, 0, 0);
    return o;
  }
  *o = D3DXQUATERNION(-q->x / n, -q->y / n, -q->z / n, q->w / n);
  return o;
}

// Applies q1's rotation first and q2's second, matching D3DXMatrixMultiply on the matrices of q1
// and q2.
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* o, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2) {
  // Hamilton product a * b with a = q2, b = q1.
  const D3DXQUATERNION a = *q2, b = *q1;
  *o = D3DXQUATERNION(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  return o;
}

// Quaternions hold half the angle: half a turn about y gives (0, 1, 0, 0) up to rounding.
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* o, const D3DXVECTOR3* pV, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, pV);
  FLOAT s = std::sin(angle * 0.5f);
  *o = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, std::cos(angle * 0.5f));
  return o;
}

// Expects a pure rotation, without scale or mirror. The branches pick a component that is surely
// not small to divide by: a positive trace means w is above 0.5, otherwise the largest diagonal
// element points to the largest of x, y and z. Half a turn about x has diagonal 1, -1, -1 and
// trace -1, so s = 4 and x = 1.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* o, const D3DXMATRIX* m) {
  FLOAT trace = m->_11 + m->_22 + m->_33;
  D3DXQUATERNION q;
  if (trace > 0.0f) {
    // For a unit quaternion the trace plus 1 is 4w squared, so the root is 2w and s is 4w; the
    // off-diagonal differences below are 4xw, 4yw and 4zw.
    FLOAT s = std::sqrt(trace + 1.0f) * 2.0f;  // 4w
    q.w = 0.25f * s;
    q.x = (m->_23 - m->_32) / s;
    q.y = (m->_31 - m->_13) / s;
    q.z = (m->_12 - m->_21) / s;
  } else if (m->_11 >= m->_22 && m->_11 >= m->_33) {
    FLOAT s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2.0f;  // 4x
    q.x = 0.25f * s;
    q.w = (m->_23 - m->_32) / s;
    q.y = (m->_12 + m->_21) / s;
    q.z = (m->_13 + m->_31) / s;
  } else if (m->_22 >= m->_33) {
    FLOAT s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2.0f;  // 4y
    q.y = 0.25f * s;
    q.w = (m->_31 - m->_13) / s;
    q.x = (m->_12 + m->_21) / s;
    q.z = (m->_23 + m->_32) / s;
  } else {
    FLOAT s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2.0f;  // 4z
    q.z = 0.25f * s;
    q.w = (m->_12 - m->_21) / s;
    q.x = (m->_13 + m->_31) / s;
    q.y = (m->_23 + m->_32) / s;
  }
  *o = q;
  return o;
}

// The product of the roll, pitch and yaw quaternions written out, applied in that order. With
// pitch and roll at 0 it reduces to (0, sy, 0, cy).
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* o, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  FLOAT sy = std::sin(yaw * 0.5f), cy = std::cos(yaw * 0.5f);
  FLOAT sp = std::sin(pitch * 0.5f), cp = std::cos(pitch * 0.5f);
  FLOAT sr = std::sin(roll * 0.5f), cr = std::cos(roll * 0.5f);
  *o = D3DXQUATERNION(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
                      cy * cp * cr + sy * sp * sr);
  return o;
}

// The axis is copied unnormalised; for a unit quaternion its length is the sine of half the angle,
// so the identity gives a zero axis. Either output may be null.
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle) {
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  // Rounding can push w slightly beyond 1, where acos would return NaN, so it is clamped first.
  if (angle) *angle = 2.0f * std::acos(std::max(-1.0f, std::min(1.0f, q->w)));
}

// Expects unit quaternions and does not normalise the result. For quaternions 90 degrees apart and
// t = 0.5 both weights are sin 45 / sin 90, about 0.707.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* o, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2, FLOAT t) {
  FLOAT cosTheta = D3DXQuaternionDot(q1, q2);
  FLOAT sign = 1.0f;
  // q and -q are the same rotation. A negative dot product means the path to q2 is the long way
  // round, so q2 is negated through sign to take the short one.
  if (cosTheta < 0.0f) {
    cosTheta = -cosTheta;
    sign = -1.0f;
  }
  FLOAT k0, k1;
  if (1.0f - cosTheta > 1e-6f) {
    FLOAT theta = std::acos(std::min(1.0f, cosTheta));
    FLOAT sinTheta = std::sin(theta);
    k0 = std::sin((1.0f - t) * theta) / sinTheta;
    k1 = std::sin(t * theta) / sinTheta;
  } else {
    k0 = 1.0f - t;  // nearly equal: linear is exact enough and avoids 0 / 0
    k1 = t;
  }
  // Applied after both branches, so the nearly equal case gets the flip too.
  k1 *= sign;
  *o = D3DXQUATERNION(k0 * q1->x + k1 * q2->x, k0 * q1->y + k1 * q2->y, k0 * q1->z + k1 * q2->z,
                      k0 * q1->w + k1 * q2->w);
  return o;
}

// ---- Planes

FLOAT D3DXPlaneDot(const D3DXPLANE* p, const D3DXVECTOR4* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d * v->w; }
// Takes v as a point (w = 1). For a normalised plane this is the signed distance, positive on the
// side the normal points to.
FLOAT D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d; }
// Takes v as a direction (w = 0), so d plays no part; zero means v runs parallel to the plane.
FLOAT D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z; }

D3DXPLANE* D3DXPlaneScale(D3DXPLANE* o, const D3DXPLANE* p, FLOAT s) {
  *o = *p * s;
  return o;
}

// Takes the length of the normal alone but scales d with it, so the plane stays where it is:
// (0,2,0,-6) becomes (0,1,0,-3), still y = 3.
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* o, const D3DXPLANE* p) {
  FLOAT len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  *o = len == 0.0f ? D3DXPLANE(0, 0, 0, 0) : *p / len;
  return o;
}

// The normal is (v2 - v1) x (v3 - v1), so swapping v2 and v3 turns the plane to face the other
// way. Points on one line give a zero normal and thus a plane of zeros.
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* o, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2, const D3DXVECTOR3* v3) {
  D3DXVECTOR3 e1 = *v2 - *v1, e2 = *v3 - *v1, n;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(o, v1, &n);
}

// d is chosen so that p satisfies the plane equation. n is used as given, so it must be unit
// length if distances are to be read from the plane.
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* o, const D3DXVECTOR3* p, const D3DXVECTOR3* n) {
  *o = D3DXPLANE(n->x, n->y, n->z, -D3DXVec3Dot(p, n));
  return o;
}

// Multiplies the plane as a row vector by m itself. To follow points transformed by a matrix M,
// the caller must pass the inverse transpose of M.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* o, const D3DXPLANE* p, const D3DXMATRIX* m) {
  D3DXVECTOR4 r = Row4(p->a, p->b, p->c, p->d, m);
  *o = D3DXPLANE(r.x, r.y, r.z, r.w);
  return o;
}

D3DXPLANE* D3DXPlaneTransformArray(D3DXPLANE* o, UINT os, const D3DXPLANE* p, UINT ps, const D3DXMATRIX* m, UINT n) {
  return StridedArray(o, os, p, ps, n, [m](D3DXPLANE* a, const D3DXPLANE* b) { D3DXPlaneTransform(a, b, m); });
}

// Intersects the whole line through v1 and v2, not just the segment: for the plane y = 0, v1 =
// (0,2,0) and v2 = (0,1,0), t is 2 and the hit (0,0,0) lies beyond v2. Returns null without
// writing o when the line is parallel to the plane or the points coincide.
D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* o, const D3DXPLANE* p, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2) {
  D3DXVECTOR3 dir = *v2 - *v1;
  FLOAT denom = D3DXPlaneDotNormal(p, &dir);
  if (denom == 0.0f) return nullptr;
  FLOAT t = -D3DXPlaneDotCoord(p, v1) / denom;
  *o = *v1 + dir * t;
  return o;
}

// ---- Colours

D3DXCOLOR* D3DXColorAdd(D3DXCOLOR* o, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *o = *a + *b;
  return o;
}
// Nothing is clamped here, so channels can go negative; the conversion to DWORD does the clamping.
D3DXCOLOR* D3DXColorSubtract(D3DXCOLOR* o, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *o = *a - *b;
  return o;
}
D3DXCOLOR* D3DXColorScale(D3DXCOLOR* o, const D3DXCOLOR* c, FLOAT s) {
  *o = *c * s;
  return o;
}
D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* o, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *o = D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a);
  return o;
}
D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* o, const D3DXCOLOR* a, const D3DXCOLOR* b, FLOAT s) {
  *o = D3DXCOLOR(a->r + s * (b->r - a->r), a->g + s * (b->g - a->g), a->b + s * (b->b - a->b), a->a + s * (b->a - a->a));
  return o;
}
// Inverts the colour channels and keeps alpha as it is, as do the saturation and contrast
// functions.
D3DXCOLOR* D3DXColorNegative(D3DXCOLOR* o, const D3DXCOLOR* c) {
  *o = D3DXCOLOR(1.0f - c->r, 1.0f - c->g, 1.0f - c->b, c->a);
  return o;
}
// Blends between the colour's grey level and the colour itself: s = 0 gives grey, 1 leaves it
// unchanged, and above 1 strengthens it. The weights add up to 1, so a grey input stays the same
// for any finite s, up to rounding.
D3DXCOLOR* D3DXColorAdjustSaturation(D3DXCOLOR* o, const D3DXCOLOR* c, FLOAT s) {
  FLOAT grey = c->r * 0.2125f + c->g * 0.7154f + c->b * 0.0721f;
  *o = D3DXCOLOR(grey + s * (c->r - grey), grey + s * (c->g - grey), grey + s * (c->b - grey), c->a);
  return o;
}
// Scales the distance from mid grey: k = 0 gives 0.5 in each colour channel, 1 changes nothing,
// and k = 2 takes 0.75 to 1.0.
D3DXCOLOR* D3DXColorAdjustContrast(D3DXCOLOR* o, const D3DXCOLOR* c, FLOAT k) {
  *o = D3DXCOLOR(0.5f + k * (c->r - 0.5f), 0.5f + k * (c->g - 0.5f), 0.5f + k * (c->b - 0.5f), c->a);
  return o;
}
