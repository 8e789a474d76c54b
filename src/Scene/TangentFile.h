// Precomputed tangent files: the tangent results of a mesh stored under its buffer name, read
// through the main storage in place of the generator when the switch is on.
//
// Layout (little-endian): "HMTG", version 1, source vertex count, new vertex count, index count
// (32-bit each); the new-to-old map (signed 32-bit a new vertex); the triangle list (32-bit);
// the tangent stream (tangent x y z 1, binormal x y z handedness as floats, 32 bytes a vertex).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Windows/Windows.h"

// 16-bit indices reach this many vertices.
const size_t kMaxMeshVertices = 65536;

// On at start; the product scene switches it off so that every mesh computes its tangents.
extern bool g_bUsePrecomputedTangents;

// "<owner>_mesh<NN>.tangents".
std::string TangentFileName(const std::string& ownerName, unsigned meshIndex);
// False for a file that does not fit the mesh (counts, sizes, map and index ranges, finite
// values): nothing of it is used then.
bool ReadTangentFile(const BYTE* data, size_t size, unsigned sourceVertices, unsigned sourceIndices,
                     std::vector<int32_t>* remap, std::vector<uint32_t>* indices, std::vector<float>* stream);
std::vector<BYTE> WriteTangentFile(unsigned sourceVertices, const std::vector<int32_t>& remap,
                                   const std::vector<uint32_t>& indices, const std::vector<float>& stream);
