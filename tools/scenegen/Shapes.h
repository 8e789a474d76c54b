// Procedural shapes of the scene description, each built in its own space:
//   box sx sy sz                              centred on the origin
//   grid sx sz nx nz                          flat, y up, centred
//   heightfield sx sz nx nz height= seed= cells= octaves= dip=x,z,r,depth... [field=fx,fz,cx,cz]
//                                             field: the heights of a larger field fx x fz whose
//                                             point (cx, cz) is this sheet's centre
//   cylinder r h segs [top=r2] [caps=0]       along y from 0 to h; cone r h segs likewise
//   sphere r segs rings [rough=a seed= lumps=]  rough: pushed in and out by noise (boulders)
//   prism depth profile=x,y,...               a simple polygon in xy extruded along z, centred
//   lathe segs profile=r,y,...                revolved about y, bottom to top
//   loft|extrude path=x,y,z,... [radius=|radii=] [segs=] [profile=x,y,...] [smooth=n]
//   card w h                                  upright quad, bottom edge on y = 0, facing -z
//   crossed w h n                             n cards crossed about y
#pragma once

#include <string>

#include "Description.h"
#include "Geometry.h"

namespace scenegen {

bool IsPrimitive(const std::string& keyword);
// mergeGround off: a heightfield keeps every cell whatever its simplify= (a comparison pack).
MeshData BuildPrimitive(const Statement& s, bool mergeGround = true);
// The cells of a heightfield (or grid) statement over the rectangle x0..x1, z0..z1 of its own
// space, widened to whole cells: the very vertices (and texture coordinates) of the full sheet;
// empty when the rectangle misses the sheet.
MeshData HeightfieldPatch(const Statement& heightfield, float x0, float z0, float x1, float z1);
// The height of a heightfield (or grid) statement's surface at (x, z) of its own space, as its
// triangles have it between the vertices.
float GroundHeight(const Statement& heightfield, float x, float z);

}  // namespace scenegen
