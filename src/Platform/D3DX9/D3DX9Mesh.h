// D3DX mesh helpers: vertex sizes and vertex-cache reordering (meshoptimizer).
#pragma once

#include "D3DX9/D3DX9Core.h"

#define D3DXMESH_32BIT 0x001u

// Bytes of one vertex of the FVF code: position (XYZ, XYZRHW, XYZW, XYZB1-5 with
// LASTBETA_UBYTE4/D3DCOLOR), normal, point size, colours and the sized texture coordinates.
UINT D3DXGetFVFVertexSize(DWORD FVF);

// Vertex-cache order of the faces: pFaceRemap[i] = the old face that becomes face i.
// Flags: D3DXMESH_32BIT for DWORD indices, else WORD. Maps to meshoptimizer's
// meshopt_optimizeVertexCache; D3DERR_INVALIDCALL for NULL arguments or an index >= NumVertices.
HRESULT D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices, DWORD* pFaceRemap);
// Vertex order by first use in the (already reordered) faces: pVertexRemap[old] = new; vertices
// no face uses keep the last positions in their old order. Maps to meshopt_optimizeVertexFetchRemap.
HRESULT D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                             DWORD* pVertexRemap);
