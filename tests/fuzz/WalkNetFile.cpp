// The walk-surface file: any bytes are refused or read into a net whose searches stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Scripting/CUnitSurface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The hash the file must carry: its own words when it has them, so the rest gets read.
  uint32_t hash[3] = {0, 0, 0};
  if (size >= 20) std::memcpy(hash, data + 8, 12);
  // Grids up to 4096 cells a side are valid but cost a large allocation each: the target keeps
  // to 256 a side so that it runs fast (the bounds checks are the same).
  if (size >= 52) {
    int32_t cells[2];
    std::memcpy(cells, data + 44, 8);
    if (cells[0] > 256 || cells[1] > 256) return 0;
  }
  CUnitNet net;
  if (!net.LoadFromBytes(data, size, hash)) return 0;
  net.BuildLinks();
  const auto& all = net.AllNodes();
  if (all.empty()) return 0;
  CUnitNode* a = all.front();
  CUnitNode* b = all.back();
  std::vector<CUnitNode*> path;
  net.FindPath(a, b, &path, true);
  volatile float sink = 0;
  if (CUnitNode* n = net.FindNearestNode(D3DXVECTOR3(-5, -5, 0))) sink = sink + n->m_Position.z;
  if (CUnitNode* n = net.GetRandomNodeInRing(0, 3, a->m_Position)) sink = sink + n->m_Position.x;
  sink = sink + float(net.IsCellWalkable(b->m_Position));
  return 0;
}
