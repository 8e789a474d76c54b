// Turns a parsed scene description into one ScenePack::Scene message.
//
// Top-level statements, in any order except that images come before the materials using them:
//   up y|z                                the world's up axis (default y). With z, every shape
//       but loft/extrude is built as below and turned so that its y axis becomes z (its z axis
//       becomes y; a box's three sizes stay x, y and z of the world); placements, node
//       positions, scatter areas (x, y), default normals, the second
//       texture-coordinate set (x, y), the frames' deformations and the up of lookat, paths and
//       spin all take z as up
//   metadata <json>                       the pack's metadata (default: generator and source)
//   image <name> [file=<path>]            embeds a DDS or PNG file of the images folder
//   material <name> [twosided=1] [alpharef=n] [trim=box|hull] { diffuse|ambient|specular|emissive r g b [a];
//       power p; twosided; metadata <json>;   (ambient: the diffuse colour unless given)
//       map <Type> <image>[,<image>...] [channel=n] [address=|u=|v= wrap|mirror|clamp|border] }
//   environment ambient=r,g,b[,a] [exclude=a,b]
//   part <name> { shapes }                geometry to place with 'use' or 'scatter'
//   external <name>...                    objects of other packs named as parents or bones
//   object|light|camera <name> [parent=] { ... }   nested nodes are children of the outer one
// Node statements (the local transform is scale, then rotation, then translation, in any order
// of the lines): at x y z; rotate x y z (degrees, x then y then z); scale s | x y z;
//   lookat x y z [up=]; metadata <json>; anim <start> <end>;
//   key <ms> [at=] [rotate=] [scale=] [lookat=]        keys sampled every 33 ms on a spline
//   path <start> <end> [step=] [lookat=] { point x y z; target x y z }   spline flight
//   spin <period> [axis=x,y,z]                          turning about the local axis
//   trim (with alpharef and a DiffuseAlpha DDS map): once the bakes ran (they see whole cards),
//   every card of the material's meshes is cut to the texture's opaque box or to its convex
//   outline over the mip levels of 16 texels and more (CardTrim.h); the material's meshes, cut or
//   whole, carry two sway points a vertex after its texture coordinates (Vertex::swayAt)
// Objects: mesh material=<m> [uv2=1] [bones=a,b,...] { shapes, use <part>, scatter <part>
//   count= area=sx,sz [sizes=min,max] [seed=] [keepout=x,y,r...] }, each with [scale=] [rot=] [at=] [uv=su,sv]
//   patch <part> x0 y0 x1 y1 (the cells of the part's heightfield over that rectangle, placed as
//   the part places it);
//   [ground=<part>] (use and scatter: each copy stands on the surface of the heightfield that is
//   the part's first shape, used in the same space; at x y z ground=<part> likewise lifts a node)
//   [flip=1] [normals=x,y,z] [bone=i | blend=i,j axis= from= to=];
//   frames <count> <period> deform=flap|wave|sway amount=a   vertex animation
// bake <image> receiver=<object> light=<light> casters=<regex> [size=512] [sun=0.5] [sky=0.3]
//   [cell=0.06]: a light map (DXT1, Modulate2X) over the receiver's second texture-coordinate
//   set, shaded by the sun shadows and the sky the matching objects take; materials may name it
// Lights: type=point|spot|directional; diffuse, specular, ambient; range r;
//   attenuation c l q; cone <inner deg> <outer deg> <falloff>; exclude <objects>.
// Cameras: fov=<deg> aspect= near= far= | ortho=w,h near= far=.
// Lights and cameras face along their negative local z axis (lookat turns them so).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Description.h"
#include "Geometry.h"
#include "LightBake.h"
#include "Scene/Scene.pb.h"

namespace scenegen {

class PackBuilder {
 public:
  explicit PackBuilder(std::string imagesDir);
  // Off: materials' trim= is read but every card stays whole.
  void SetTrimming(bool on) { trimming_ = on; }
  // Off: heightfields' simplify= and keep= are read but every cell stays.
  void SetGroundMerging(bool on) { merging_ = on; }
  // Throws assetkit::InputError naming the statement's file and line on any fault.
  void Build(const std::vector<Statement>& top, const std::string& sourceName);
  const ScenePack::Scene& Scene() const { return scene_; }

 private:
  struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;  // a file's (empty for bakes)
  };
  struct Trim {
    const Statement* where = nullptr;
    int directions = 4;  // 4: the box; more: the outline
    std::string image;
    int alphaRef = 0;
  };
  struct Built {
    const Statement* where = nullptr;
    std::string material;
    bool secondSet = false;
    std::vector<std::string> bones;
    MeshData data;
    std::vector<float> second;  // the second texture-coordinate set, two floats a vertex
  };
  struct PendingTrim {
    ScenePack::Mesh* mesh;
    Built built;
  };
  struct BoneUse {
    const Statement* statement;
    std::string name;
  };

  void Collect(const std::vector<Statement>& statements);
  void AddImage(const Statement& s);
  void AddMaterial(const Statement& s);
  void AddMap(const Statement& s, ScenePack::Material* m);
  void AddEnvironment(const Statement& s);
  void AddNode(const Statement& s, const std::string& outer);
  void Bake(const Statement& s);
  void TrimCutouts();
  void BuildTransform(const Statement& s, ScenePack::ObjectProperties* props);
  void BuildLight(const Statement& s, ScenePack::Light* l);
  void BuildCamera(const Statement& s, ScenePack::Camera* c);
  void BuildGeometry(const Statement& s, ScenePack::GeomObject* g);
  Built BuildMesh(const Statement& s);
  void AddShape(const Statement& s, size_t boneCount, const Mat4& outer, MeshData* into, int depth);
  void WriteMesh(const Built& b, const MeshData& data, bool withIndices, ScenePack::Mesh* out);
  // The ground part's height under (x, y) (x, z in a y-up world), in the part's own placement.
  float Ground(const Statement& s, float x, float y) const;
  static bool IsNodeStatement(const std::string& keyword);

  Vec3 Up() const { return zUp_ ? Vec3{0, 0, 1} : Vec3{0, 1, 0}; }

  std::string imagesDir_;
  bool zUp_ = false;
  bool trimming_ = true;
  bool merging_ = true;
  ScenePack::Scene scene_;
  std::map<std::string, Image> images_;
  std::set<std::string> materialNames_, objectNames_;
  std::map<std::string, const Statement*> parts_;
  std::vector<BoneUse> boneUses_;
  std::map<std::string, Trim> trims_;  // by material
  std::vector<PendingTrim> pendingTrims_;
};

}  // namespace scenegen
