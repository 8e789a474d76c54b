/*
 * Sizes FVF vertices and computes face and vertex orders that suit the vertex cache and vertex
 * fetch, using meshoptimizer. Both optimisers first widen 16- or 32-bit indices through
 * ReadIndices, which also checks their range. They write only a remap table: the caller's index
 * buffer stays as it was.
 */
#include "D3DX9/D3DX9Mesh.h"

#include "D3D9/D3D9Impl.h"

#include <meshoptimizer.h>

#include <map>
#include <tuple>
#include <vector>

#include "D3DX9/D3DXPixels.h"

UINT D3DXGetFVFVertexSize(DWORD FVF) { return d3d9impl::FvfSize(FVF); }

namespace {

HRESULT ReadIndices(LPCVOID pb, UINT faces, UINT vertices, BOOL b32, std::vector<unsigned int>* out) {
  if (!pb) return D3DERR_INVALIDCALL;
  out->resize(static_cast<size_t>(faces) * 3);
  for (size_t i = 0; i < out->size(); ++i) {
    const unsigned int v = b32 ? static_cast<const DWORD*>(pb)[i] : static_cast<const WORD*>(pb)[i];
    // meshoptimizer uses the indices to address per-vertex tables, so one out of range must be
    // stopped here.
    if (v >= vertices) {
      d3dx::Log("index %u of face %zu is not below the vertex count %u", v, i / 3, vertices);
      return D3DERR_INVALIDCALL;
    }
    (*out)[i] = v;
  }
  return S_OK;
}

}  // namespace

HRESULT D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices, DWORD* pFaceRemap) {
  if (!pFaceRemap) return D3DERR_INVALIDCALL;
  std::vector<unsigned int> in;
  HRESULT hr = ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, &in);
  if (FAILED(hr)) return hr;
  std::vector<unsigned int> out(in.size());
  meshopt_optimizeVertexCache(out.data(), in.data(), in.size(), cVertices);
  // The optimiser returns reordered triangles, not their numbers: find each one among the
  // input faces (equal triangles are taken in input order, in any rotation).
  using Key = std::tuple<unsigned, unsigned, unsigned>;
  std::map<Key, std::vector<DWORD>> faces;
  // Walks backwards so that back() yields the lowest number: equal faces 2 and 5 are stored as 5,
  // 2 and handed out as 2, then 5.
  for (UINT f = cFaces; f-- > 0;) faces[Key(in[f * 3], in[f * 3 + 1], in[f * 3 + 2])].push_back(f);
  for (UINT f = 0; f < cFaces; ++f) {
    const unsigned a = out[f * 3], b = out[f * 3 + 1], c = out[f * 3 + 2];
    const Key tries[3] = {Key(a, b, c), Key(b, c, a), Key(c, a, b)};
    bool found = false;
    for (const Key& k : tries) {
      auto it = faces.find(k);
      if (it != faces.end() && !it->second.empty()) {
        // The table is indexed by new position and holds the old face number.
        pFaceRemap[f] = it->second.back();
        it->second.pop_back();
        found = true;
        break;
      }
    }
    if (!found) {
      d3dx::Log("face reordering lost a face");
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                             DWORD* pVertexRemap) {
  if (!pVertexRemap) return D3DERR_INVALIDCALL;
  std::vector<unsigned int> in;
  HRESULT hr = ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, &in);
  if (FAILED(hr)) return hr;
  std::vector<unsigned int> remap(cVertices);
  const size_t used = meshopt_optimizeVertexFetchRemap(remap.data(), in.data(), in.size(), cVertices);
  DWORD next = static_cast<DWORD>(used);
  // Indexed by old vertex, holds the new position. Vertices that no face uses come back as ~0u and
  // go after the used ones: with 5 vertices and used = 3, the other two get 3 and 4, so no
  // position is given twice.
  for (UINT v = 0; v < cVertices; ++v) pVertexRemap[v] = remap[v] == ~0u ? next++ : remap[v];
  return S_OK;
}
