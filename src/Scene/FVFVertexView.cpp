/*
 * Walks through one vertex and adds the size of each part the format declares, so an offset is the
 * sum of the parts before it; the offset of an absent part means nothing without its flag.
 */
#include "Scene/FVFVertexView.h"

#include "D3DX9/D3DX9Mesh.h"

FVFVertexView::FVFVertexView(DWORD fvf, const BYTE* pData)
    : m_pData(pData), m_dwFVF(fvf), m_uVertexSize(D3DXGetFVFVertexSize(fvf)) {
  UINT at = 0;
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  m_bHasPosition = position != 0;
  m_uPositionOffset = 0;
  switch (position) {
    case D3DFVF_XYZ: at = 12; break;
    case D3DFVF_XYZRHW: case D3DFVF_XYZW: at = 16; break;
    case 0: break;
    // Each blend step adds 4 bytes: XYZB2 (8) gives 12 + 4 * 2 = 20.
    default: at = 12 + 4 * ((position - D3DFVF_XYZRHW) / 2); break;  // XYZB1 (6) .. XYZB5 (0xE)
  }
  m_bHasNormal = (fvf & D3DFVF_NORMAL) != 0;
  m_uNormalOffset = at;
  if (m_bHasNormal) at += 12;
  if (fvf & D3DFVF_PSIZE) at += 4;
  m_bHasDiffuse = (fvf & D3DFVF_DIFFUSE) != 0;
  m_uDiffuseOffset = at;
  if (m_bHasDiffuse) at += 4;
  m_bHasSpecular = (fvf & D3DFVF_SPECULAR) != 0;
  m_uSpecularOffset = at;
  if (m_bHasSpecular) at += 4;
  m_uNumTexCoords = (fvf & D3DFVF_TEXCOUNT_MASK) >> 8;
  if (m_uNumTexCoords > 8) m_uNumTexCoords = 8;
  // Indexed by the set's two format bits, where 0 means two floats and 3 means one.
  static const UINT kFloats[4] = {2, 3, 4, 1};
  for (UINT i = 0; i < 8; ++i) {
    m_TexCoordFloats[i] = i < m_uNumTexCoords ? kFloats[(fvf >> (16 + 2 * i)) & 3] : 0;
    m_TexCoordOffsets[i] = at;
    at += 4 * m_TexCoordFloats[i];
  }
}
