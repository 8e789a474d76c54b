/*
 * Packs a mesh's tangent data into a block of bytes and reads it back, accepting only data that
 * fits the mesh at hand. Both directions share one layout: a 20-byte header, the source vertex of
 * each vertex, the indices, then eight floats a vertex.
 */
#include "Scene/TangentFile.h"

#include <cmath>
#include <cstring>

#include "Utils/FormatString.h"

bool g_bUsePrecomputedTangents = true;

namespace {

const char kTangentFileMagic[4] = {'H', 'M', 'T', 'G'};
const uint32_t kTangentFileVersion = 1;

uint32_t U32(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Owner "Body" and mesh 3 give "Body_mesh03.tangents".
std::string TangentFileName(const std::string& ownerName, unsigned meshIndex) {
  return FormatString("%s_mesh%02u.tangents", ownerName.c_str(), meshIndex);
}

bool ReadTangentFile(const BYTE* data, size_t size, unsigned sourceVertices, unsigned sourceIndices,
                     std::vector<int32_t>* remap, std::vector<uint32_t>* indices, std::vector<float>* stream) {
  if (size < 20 || std::memcmp(data, kTangentFileMagic, 4) != 0 || U32(data + 4) != kTangentFileVersion) return false;
  // Held in 64 bits so that the size sum below cannot wrap.
  const uint64_t source = U32(data + 8), vertices = U32(data + 12), count = U32(data + 16);
  if (source != sourceVertices || count != sourceIndices || vertices < source || vertices > kMaxMeshVertices ||
      count % 3 != 0)
    return false;
  // 4 vertices and 6 indices need exactly 20 + 16 + 24 + 128 = 188 bytes.
  if (size != 20 + vertices * 4 + count * 4 + vertices * 32) return false;
  const BYTE* p = data + 20;
  // The outputs are filled before their values are checked, so after a false return their contents
  // must not be used.
  remap->resize(vertices);
  std::memcpy(remap->data(), p, vertices * 4);
  p += vertices * 4;
  for (int32_t r : *remap)
    if (r < 0 || static_cast<uint64_t>(r) >= source) return false;
  indices->resize(count);
  std::memcpy(indices->data(), p, count * 4);
  p += count * 4;
  for (uint32_t i : *indices)
    if (i >= vertices) return false;
  stream->resize(vertices * 8);
  std::memcpy(stream->data(), p, vertices * 32);
  for (float f : *stream)
    if (!std::isfinite(f)) return false;
  return true;
}

std::vector<BYTE> WriteTangentFile(unsigned sourceVertices, const std::vector<int32_t>& remap,
                                   const std::vector<uint32_t>& indices, const std::vector<float>& stream) {
  // The stream must hold eight floats per remap entry, or ReadTangentFile will refuse the size.
  std::vector<BYTE> out(20 + remap.size() * 4 + indices.size() * 4 + stream.size() * 4);
  std::memcpy(out.data(), kTangentFileMagic, 4);
  const uint32_t header[4] = {kTangentFileVersion, sourceVertices, static_cast<uint32_t>(remap.size()),
                              static_cast<uint32_t>(indices.size())};
  std::memcpy(&out[4], header, 16);
  BYTE* p = &out[20];
  std::memcpy(p, remap.data(), remap.size() * 4);
  p += remap.size() * 4;
  std::memcpy(p, indices.data(), indices.size() * 4);
  p += indices.size() * 4;
  std::memcpy(p, stream.data(), stream.size() * 4);
  return out;
}

