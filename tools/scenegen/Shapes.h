// Procedural shapes of the scene description, each built in its own space:
//   box sx sy sz                              centred on the origin
//   grid sx sz nx nz                          flat, y up, centred
//   heightfield sx sz nx nz height= seed= cells= octaves= dip=x,z,r,depth...
//   cylinder r h segs [top=r2] [caps=0]       along y from 0 to h; cone r h segs likewise
//   sphere r segs rings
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
MeshData BuildPrimitive(const Statement& s);

}  // namespace scenegen
