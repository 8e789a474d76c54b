// Turns a parsed scene description into one ScenePack::Scene message.
//
// Top-level statements, in any order except that images come before the materials using them:
//   metadata <json>                       the pack's metadata (default: generator and source)
//   image <name> [file=<path>]            embeds a DDS or PNG file of the images folder
//   material <name> [twosided=1] [alpharef=n] { diffuse|ambient|specular|emissive r g b [a];
//       power p; twosided; metadata <json>;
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
// Objects: mesh material=<m> [uv2=1] [bones=a,b,...] { shapes, use <part>, scatter <part>
//   count= area=sx,sz [sizes=min,max] [seed=] }, each with [scale=] [rot=] [at=] [uv=su,sv]
//   [flip=1] [normals=x,y,z] [bone=i | blend=i,j axis= from= to=];
//   frames <count> <period> deform=flap|wave|sway amount=a   vertex animation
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
#include "Scene/Scene.pb.h"

namespace scenegen {

class PackBuilder {
 public:
  explicit PackBuilder(std::string imagesDir);
  // Throws assetkit::InputError naming the statement's file and line on any fault.
  void Build(const std::vector<Statement>& top, const std::string& sourceName);
  const ScenePack::Scene& Scene() const { return scene_; }

 private:
  struct Image {
    int width = 0, height = 0;
  };
  struct Built {
    const Statement* where = nullptr;
    std::string material;
    bool secondSet = false;
    std::vector<std::string> bones;
    MeshData data;
    std::vector<float> second;  // the second texture-coordinate set, two floats a vertex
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
  void BuildTransform(const Statement& s, ScenePack::ObjectProperties* props);
  void BuildLight(const Statement& s, ScenePack::Light* l);
  void BuildCamera(const Statement& s, ScenePack::Camera* c);
  void BuildGeometry(const Statement& s, ScenePack::GeomObject* g);
  Built BuildMesh(const Statement& s);
  void AddShape(const Statement& s, size_t boneCount, const Mat4& outer, MeshData* into, int depth);
  void WriteMesh(const Built& b, const MeshData& data, bool withIndices, ScenePack::Mesh* out);
  static bool IsNodeStatement(const std::string& keyword);

  std::string imagesDir_;
  ScenePack::Scene scene_;
  std::map<std::string, Image> images_;
  std::set<std::string> materialNames_, objectNames_;
  std::map<std::string, const Statement*> parts_;
  std::vector<BoneUse> boneUses_;
};

}  // namespace scenegen
