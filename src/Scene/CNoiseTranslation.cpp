/*
 * Multiplies a noise translation in after the world matrix, so the offsets follow world axes.
 */
#include "Scene/CNoiseTranslation.h"

void CNoiseTranslation::Apply(Object& object) {
  const D3DXVECTOR3 v = GetValue();
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, v.x, v.y, v.z);
  object.m_WorldMatrix = object.m_WorldMatrix * t;
  if (object.m_bStatic) object.MakeDynamic();
}
