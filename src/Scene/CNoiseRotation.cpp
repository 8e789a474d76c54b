#include "Scene/CNoiseRotation.h"

#include <cfloat>
#include <cmath>

namespace {
typedef D3DXMATRIX* (*Rotation)(D3DXMATRIX*, FLOAT);
D3DXMATRIX Turn(Rotation rotation, float angle) {
  D3DXMATRIX m;
  if (std::fabs(angle) <= FLT_EPSILON)
    D3DXMatrixIdentity(&m);
  else
    rotation(&m, angle);
  return m;
}
}  // namespace

void CNoiseRotation::Apply(Object& object) {
  const D3DXMATRIX world = object.m_WorldMatrix;
  m_Position[0] = world._41;
  m_Position[1] = world._42;
  m_Position[2] = world._43;
  const D3DXVECTOR3 v = GetValue();
  const D3DXMATRIX rx = Turn(&D3DXMatrixRotationX, v.x);
  const D3DXMATRIX ry = Turn(&D3DXMatrixRotationY, v.y);
  const D3DXMATRIX rz = Turn(&D3DXMatrixRotationZ, v.z);
  // Row vectors: the turn happens in the object's own frame, at its own position.
  object.m_WorldMatrix = ry * rx * rz * world;
  // A static object's world matrix is not rebuilt each frame: the turns would pile up.
  if (object.m_bStatic) object.MakeDynamic();
}
