// Tangent and binormal generation for bump-mapped meshes. Vertices are split where the
// tangent frame is not continuous: where texture coordinates are mirrored, or where the
// frames of the triangles around a vertex differ by more than the crease angles.
#pragma once

#include <vector>

#include "D3DX9/D3DX9Math.h"

class MeshMender {
 public:
  // 15 floats, the record exchanged with the mesh.
  struct Vertex {
    D3DXVECTOR3 pos;
    D3DXVECTOR3 normal;
    float s = 0.0f, t = 0.0f;
    D3DXVECTOR3 tangent;
    D3DXVECTOR3 binormal;
    float handedness = 0.0f;  // +1 when binormal = normal x tangent, -1 when mirrored
  };
  static_assert(sizeof(Vertex) == 15 * sizeof(float), "mender vertices are 15 floats");

  // Replaces vertices by the split list with tangent, binormal and handedness filled (normals
  // are kept), indices by the final triangle list, and fills newToOld with the source vertex
  // of every new vertex. Vertex i of the input stays vertex i; split copies follow them.
  // Corners at one position share a frame only when their normals' cosine is at least
  // normalCreaseCos (existing splits are not respected) and their tangents' and binormals'
  // cosines exceed tangentCreaseCos and binormalCreaseCos. Each triangle counts with its area
  // to the power areaWeight. Triangles with an index past the vertex list are dropped.
  // With noSplit, no vertex is added: every vertex takes the frame of all its corners.
  bool Mend(std::vector<Vertex>& vertices, std::vector<unsigned>& indices, std::vector<int>& newToOld,
            float normalCreaseCos, float tangentCreaseCos, float binormalCreaseCos, float areaWeight,
            bool noSplit = false);
};
