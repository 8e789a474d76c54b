/*
 * Writes straight into the fields of meshes and flares: geometry is traded by swapping pointers
 * and counts together, so no vertex is copied and each count stays with its array.
 */
#include "TestSeams.h"

#include <utility>

#include "LensFlaresSystem.h"
#include "Scene/Mesh.h"

namespace TestSeams {

void SwapMeshGeometry(Mesh& a, Mesh& b) {
  std::swap(a.m_pVertexData, b.m_pVertexData);
  std::swap(a.m_uNumVertices, b.m_uNumVertices);
  std::swap(a.m_pIndexData, b.m_pIndexData);
  std::swap(a.m_uNumTriangles, b.m_uNumTriangles);
  std::swap(a.m_pVertexBuffer, b.m_pVertexBuffer);
  std::swap(a.m_pIndexBuffer, b.m_pIndexBuffer);
}

void WaitForTheNextFlareAnswer(LensFlaresSystem& flares) { flares.m_bAnswered = false; }

}  // namespace TestSeams
