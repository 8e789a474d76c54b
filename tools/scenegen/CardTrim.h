// Alpha-tested cards cut down to the part of their texture that can pass the alpha test, so the
// rasteriser no longer fills the clear border round a leaf mass or a tuft.
#pragma once

#include <vector>

#include "Dds.h"
#include "Geometry.h"

namespace scenegen {

struct UV {
  float u = 0, v = 0;
};

// A convex outline in texture space, inside the unit square, holding every point at which a
// texel of alpha >= alphaRef of any level at least minSize texels across reaches a bilinear
// sample (half a texel round each such texel): the alpha test can pass nowhere else on those
// levels. It is the intersection of the unit square with the opaque texels' supporting
// half-planes in `directions` evenly spaced directions (4: their box). Empty when no texel
// passes.
std::vector<UV> OpaqueOutline(const std::vector<assetkit::AlphaLevel>& levels, int alphaRef, int directions,
                              int minSize);

// The outline's share of the unit square.
float OutlineArea(const std::vector<UV>& outline);

// Every card of the mesh (two triangles over four vertices whose texture coordinates are the
// corners of the unit square, a flat parallelogram) becomes the outline on its plane, cut along
// the card's diagonal into two fans wound as the card was; other triangles stay. Each new vertex
// carries the whole card's sway at its place (Vertex::swayAt). `cards` receives the number cut.
MeshData TrimCards(const MeshData& mesh, const std::vector<UV>& outline, int* cards);

}  // namespace scenegen
