// Where the parts of one vertex of a flexible vertex format lie, in the Direct3D packing order:
// position (with blend weights), normal, point size, diffuse, specular, texture sets.
#pragma once

#include "D3D9/D3D9.h"

struct FVFVertexView {
  explicit FVFVertexView(DWORD fvf, const BYTE* pData = nullptr);

  const BYTE* m_pData;
  DWORD m_dwFVF;
  UINT m_uVertexSize;
  bool m_bHasPosition;
  UINT m_uPositionOffset;
  bool m_bHasNormal;
  UINT m_uNormalOffset;
  bool m_bHasDiffuse;
  UINT m_uDiffuseOffset;
  bool m_bHasSpecular;
  UINT m_uSpecularOffset;
  UINT m_uNumTexCoords;
  UINT m_TexCoordFloats[8];
  UINT m_TexCoordOffsets[8];
};
