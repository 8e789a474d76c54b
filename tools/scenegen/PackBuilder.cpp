/*
 * Turns parsed statements into a scene message: images, materials, nodes with their animation
 * frames, and meshes packed into vertex bytes. Names are collected first, so a statement may refer
 * to objects, parts and materials declared further down, while image files and trimmed materials
 * must precede their users. The main pass adds records in source order and builds each mesh from
 * nested shapes by recursion. Light maps are baked from the finished scene, and cut-out cards are
 * trimmed after that. Pointers to statements are kept along the way, so the list must outlive the
 * build.
 */
#include "PackBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "CardTrim.h"
#include "Dds.h"
#include "Noise.h"
#include "Shapes.h"

namespace scenegen {

namespace {

const float kPi = 3.14159265358979f;

// The map kinds a pack can carry (the others are set up by the renderer itself).
const char* const kMapTypes[] = {"Diffuse", "Diffuse2", "Diffuse3", "DiffuseAlpha", "Alpha",
                                 "Bump",    "Light",    "Environment", "EnvAlpha"};

const int kFvfPlain = 0x112;    // position, normal, one texture-coordinate set
const int kFvfTwoSets = 0x212;  // position, normal, two sets (the second for light maps)
const int kFvfSkinned = 0x111C; // position, 3 weights, 4 byte indices, normal, one set
// Position, normal, one set, and two four-float sets: where a swaying cut-out's waves are taken
// and with what weight (Vertex::swayAt).
const int kFvfSwaying = 0x280312;

void SetColor(ScenePack::Color* c, const float v[4]) {
  c->set_r(v[0]);
  c->set_g(v[1]);
  c->set_b(v[2]);
  c->set_a(v[3]);
}

// Row-major, sixteen values; FirstMatrix in LightBake.cpp reads them back in the same order.
void SetMatrix(ScenePack::Matrix* out, const Mat4& m) {
  out->clear_values();
  for (float v : m.m) out->add_values(v);
}

void ReadColor(const Statement& s, float out[4]) {
  s.ExpectArgs(3, 4);
  for (size_t i = 0; i < 4; ++i) {
    out[i] = i < s.args.size() ? s.Number(i) : 1.0f;
    if (out[i] < 0 || out[i] > 1) s.Fail("colour values run from 0 to 1");
  }
}

Vec3 ReadVec3(const Statement& s, const std::string& key, Vec3 fallback) {
  if (!s.Has(key)) return fallback;
  const std::vector<float> v = s.Numbers(key);
  if (v.size() != 3) s.Fail(key + "=x,y,z takes three numbers");
  return {v[0], v[1], v[2]};
}

Vec3 ArgsVec3(const Statement& s) {
  s.ExpectArgs(3, 3);
  return {s.Number(0), s.Number(1), s.Number(2)};
}

// The parser only judges the text; the raw form is stored, so spacing and key order survive.
std::string CheckedJson(const Statement& s) {
  if (!nlohmann::json::accept(s.raw)) s.Fail("metadata is not valid JSON");
  return s.raw;
}

// Width and height of a DDS or PNG file; false for anything else.
bool ImageSize(const std::vector<uint8_t>& bytes, int* w, int* h) {
  assetkit::DdsInfo info;
  if (assetkit::ReadDdsInfo(bytes, &info)) {
    *w = info.width;
    *h = info.height;
    return true;
  }
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The first chunk follows the eight-byte signature with four bytes of length and four of type,
  // so width and height sit at 16 and 20, and 24 bytes are needed to read both.
  if (bytes.size() >= 24 && std::memcmp(bytes.data(), kPng, 8) == 0) {
    // PNG stores numbers big-endian; widening to uint32_t first keeps the shift by 24 out of the
    // sign bit of int.
    auto be = [&](size_t at) {
      return static_cast<int>(uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                              uint32_t(bytes[at + 2]) << 8 | bytes[at + 3]);
    };
    *w = be(16);
    *h = be(20);
    return true;
  }
  return false;
}

// Placement options shared by every shape and part use: scale=, rot=, at= in that order.
Mat4 Placement(const Statement& s) {
  Mat4 m;
  if (s.Has("scale")) {
    const std::vector<float> v = s.Numbers("scale");
    if (v.size() == 1) {
      m = Scaling({v[0], v[0], v[0]});
    } else if (v.size() == 3) {
      m = Scaling({v[0], v[1], v[2]});
    } else {
      s.Fail("scale= takes one number or three");
    }
  }
  // Absent options leave the identity. With scale=2 at=1,0,0 a point at x = 1 is scaled to 2 and
  // then moved to 3.
  m = m * RotationXYZ(ReadVec3(s, "rot", {0, 0, 0}));
  return m * Translation(ReadVec3(s, "at", {0, 0, 0}));
}

// The renderer's meshes index their vertices with 16 bits.
const size_t kMaxVertices = 65535;

std::string TooMany(size_t n) {
  return "the mesh would have " + std::to_string(n) + " vertices, more than 65535";
}

// Copies raw memory, so the numbers keep the host's byte order and the caller states the exact
// size.
void Write(std::string* out, const void* data, size_t size) {
  out->append(static_cast<const char*>(data), size);
}

}  // namespace

PackBuilder::PackBuilder(std::string imagesDir) : imagesDir_(std::move(imagesDir)) {}

// Runs before anything is built. Recursion into nodes registers nested ones too, so the duplicate
// check spans the whole tree.
void PackBuilder::Collect(const std::vector<Statement>& statements) {
  for (const Statement& s : statements) {
    if (s.keyword == "object" || s.keyword == "light" || s.keyword == "camera") {
      // The scene registers one object per name and refuses the rest.
      if (!objectNames_.insert(s.Arg(0)).second) s.Fail("a second object, light or camera named '" + s.Arg(0) + "'");
      Collect(s.children);
    } else if (s.keyword == "external") {
      s.ExpectArgs(1, 1000);
      // External names join the same set, which lets parent, exclude and bones refer to them; a
      // name listed twice is accepted here.
      objectNames_.insert(s.args.begin(), s.args.end());
    } else if (s.keyword == "part") {
      s.ExpectArgs(1, 1);
      // Keeps the statement's address: a part is built anew from its lines at each use.
      if (!parts_.emplace(s.Arg(0), &s).second) s.Fail("a second part named '" + s.Arg(0) + "'");
    } else if (s.keyword == "material") {
      s.ExpectArgs(1, 1);
      if (!materialNames_.insert(s.Arg(0)).second) s.Fail("a second material named '" + s.Arg(0) + "'");
    } else if (s.keyword == "bake") {
      // Materials may name the baked image before it exists.
      s.ExpectArgs(1, 1);
      if (images_.count(s.Arg(0))) s.Fail("a second image named '" + s.Arg(0) + "'");
      const int size = s.Integer("size", 512);
      // For a positive size, size & (size - 1) is zero only at a power of two: 512 & 511 is 0, 384
      // & 383 is 256.
      if (size < 4 || size > 4096 || (size & (size - 1))) s.Fail("a bake's size is a power of two from 4 to 4096");
      // The entry carries the size AddMap needs and no bytes; the empty bytes tell AddMaterial
      // that there is no file to trim by.
      images_[s.Arg(0)] = Image{size, size, {}};
    }
  }
}

// Reads the scene built so far, so Build calls it after the last node. The size default must match
// the one in Collect, from which the maps took their width and height.
void PackBuilder::Bake(const Statement& s) {
  BakeSettings settings;
  settings.receiver = s.Text("receiver", "");
  settings.light = s.Text("light", "");
  settings.size = s.Integer("size", 512);
  settings.sun = s.Number("sun", settings.sun);
  settings.sky = s.Number("sky", settings.sky);
  settings.cell = s.Number("cell", settings.cell);
  if (settings.cell < 0.01f || settings.cell > 10) s.Fail("a bake's cell is from 0.01 to 10 metres");
  try {
    settings.casters = std::regex(s.Text("casters", ""));
  } catch (const std::regex_error&) {
    s.Fail("casters= is not a regular expression");
  }
  s.Finish();
  // Catches a misspelt name; one that is only external passes here and fails in BakeLightMap for
  // want of a mesh.
  if (!objectNames_.count(settings.receiver)) s.Fail("unknown receiver '" + settings.receiver + "'");
  assetkit::Image map;
  try {
    map = BakeLightMap(scene_, settings);
  } catch (const assetkit::InputError& e) {
    // Turns the bake's error into one that points at this statement.
    s.Fail(e.what());
  }
  const std::vector<uint8_t> bytes = assetkit::EncodeDds({map}, assetkit::DdsFormat::kDxt1, true);
  ScenePack::TextureImage* record = scene_.add_textureimage();
  record->set_name(s.Arg(0));
  record->set_data(bytes.data(), bytes.size());
}

void PackBuilder::Build(const std::vector<Statement>& top, const std::string& sourceName) {
  const Statement* up = nullptr;
  // The axis is settled before the rest because heights, shapes and aiming depend on zUp_,
  // wherever the 'up' line stands in the source.
  for (const Statement& s : top) {
    if (s.keyword != "up") continue;
    if (up) s.Fail("a second 'up'");
    up = &s;
    s.ExpectArgs(1, 1);
    if (s.Arg(0) != "y" && s.Arg(0) != "z") s.Fail("up is y or z");
    zUp_ = s.Arg(0) == "z";
    s.Finish();
  }
  Collect(top);
  bool hasMetadata = false;
  for (const Statement& s : top) {
    if (s.keyword == "metadata") {
      if (hasMetadata) s.Fail("a second pack metadata");
      scene_.set_metadata(CheckedJson(s));
      hasMetadata = true;
    } else if (s.keyword == "image") {
      AddImage(s);
    } else if (s.keyword == "material") {
      AddMaterial(s);
    } else if (s.keyword == "environment") {
      AddEnvironment(s);
    } else if (s.keyword == "object" || s.keyword == "light" || s.keyword == "camera") {
      AddNode(s, "");
    } else if (s.keyword == "part" || s.keyword == "external" || s.keyword == "up" || s.keyword == "bake") {
      // collected above; bakes run once every object is built
    } else {
      s.Fail("unknown statement '" + s.keyword + "' (up, image, material, environment, part, "
             "object, light, camera, external, metadata, bake)");
    }
  }
  for (const Statement& s : top)
    if (s.keyword == "bake") Bake(s);
  TrimCutouts();
  if (!hasMetadata) {
    scene_.set_metadata(nlohmann::json{{"generator", "scenegen"}, {"source", sourceName}}.dump());
  }
  // BuildMesh noted the bones as it met them; a bone may belong to another pack if 'external'
  // names it.
  for (const BoneUse& use : boneUses_) {
    if (!objectNames_.count(use.name))
      use.statement->Fail("bone object '" + use.name + "' is not an object of the pack");
  }
}

void PackBuilder::AddImage(const Statement& s) {
  s.ExpectArgs(1, 1);
  const std::string name = s.Arg(0);
  const std::string file = imagesDir_ + "/" + s.Text("file", name);
  s.Finish();
  // Bake names are already in images_, so an image cannot take one of those either.
  if (images_.count(name)) s.Fail("a second image named '" + name + "'");
  std::ifstream in(file, std::ios::binary);
  if (!in) s.Fail("missing texture file " + file);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Image image;
  if (!ImageSize(bytes, &image.width, &image.height)) s.Fail(file + " is neither a DDS nor a PNG file");
  // Kept besides the record, for TrimCutouts to decode the alpha from.
  image.bytes = bytes;
  images_[name] = image;
  ScenePack::TextureImage* record = scene_.add_textureimage();
  record->set_name(name);
  record->set_data(bytes.data(), bytes.size());
}

void PackBuilder::AddMaterial(const Statement& s) {
  ScenePack::Material* m = scene_.add_material();
  m->set_name(s.Arg(0));
  float diffuse[4] = {1, 1, 1, 1}, ambient[4] = {1, 1, 1, 1}, specular[4] = {0, 0, 0, 1},
        emissive[4] = {0, 0, 0, 1};
  float power = 10;
  // Tells a given ambient of white from the default one, so that only the latter is replaced by
  // the diffuse colour.
  bool ambientGiven = false;
  bool twoSided = s.Integer("twosided", 0) != 0;
  if (s.Has("alpharef")) {
    const int ref = s.Integer("alpharef", 0);
    if (ref < 0 || ref > 255) s.Fail("alpharef runs from 0 to 255");
    m->set_alpharef(ref);
  }
  const std::string trim = s.Text("trim", "");
  if (!trim.empty() && trim != "box" && trim != "hull") s.Fail("trim is box or hull");
  if (!trim.empty() && !s.Has("alpharef")) s.Fail("trim needs alpharef (the cards' alpha test)");
  s.Finish();
  for (const Statement& c : s.children) {
    if (c.keyword == "diffuse") {
      ReadColor(c, diffuse);
    } else if (c.keyword == "ambient") {
      ReadColor(c, ambient);
      ambientGiven = true;
    } else if (c.keyword == "specular") {
      ReadColor(c, specular);
    } else if (c.keyword == "emissive") {
      ReadColor(c, emissive);
    } else if (c.keyword == "power") {
      c.ExpectArgs(1, 1);
      power = c.Number(0);
    } else if (c.keyword == "twosided") {
      c.ExpectArgs(0, 0);
      twoSided = true;
    } else if (c.keyword == "metadata") {
      m->set_metadata(CheckedJson(c));
    } else if (c.keyword == "map") {
      AddMap(c, m);
    } else {
      c.Fail("unknown material statement '" + c.keyword + "'");
    }
    c.Finish();
  }
  // Unless given, the ambient colour is the diffuse one: the scene's ambient light then shades
  // a red body red, not the grey-blue of the light itself.
  if (!ambientGiven) std::copy(diffuse, diffuse + 4, ambient);
  SetColor(m->mutable_diffuse(), diffuse);
  SetColor(m->mutable_ambient(), ambient);
  SetColor(m->mutable_specular(), specular);
  SetColor(m->mutable_emissive(), emissive);
  m->set_power(power);
  m->set_twosided(twoSided);
  if (!trim.empty()) {
    Trim t;
    t.where = &s;
    t.directions = trim == "box" ? 4 : 16;
    t.alphaRef = m->alpharef();
    // With several DiffuseAlpha maps the last one's first texture counts.
    for (const ScenePack::TextureMap& map : m->texturemap())
      if (map.typename_() == "DiffuseAlpha" && map.texture_size() > 0) t.image = map.texture(0);
    if (t.image.empty()) s.Fail("trim needs a DiffuseAlpha map");
    if (images_[t.image].bytes.empty()) s.Fail("trim needs the DiffuseAlpha map's image file");
    // BuildGeometry and WriteMesh look the material up here while nodes are built, so a trimmed
    // material stands above the objects that use it.
    trims_[m->name()] = t;
  }
}

// Works in two passes: an outline per trimmed material, then the meshes BuildGeometry set aside,
// which share the outlines of their materials.
void PackBuilder::TrimCutouts() {
  std::map<std::string, std::vector<UV>> outlines;
  for (const auto& entry : trims_) {
    const Trim& t = entry.second;
    std::vector<assetkit::AlphaLevel> levels;
    try {
      levels = assetkit::DecodeDdsAlpha(images_[t.image].bytes);
    } catch (const std::exception& e) {
      t.where->Fail("trim: " + t.image + ": " + e.what());
    }
    outlines[entry.first] = OpaqueOutline(levels, std::max(1, t.alphaRef), t.directions, 16);
  }
  for (PendingTrim& p : pendingTrims_) {
    int cards = 0;
    const MeshData trimmed = TrimCards(p.built.data, outlines[p.built.material], &cards);
    // A count of zero leaves the mesh as BuildGeometry wrote it.
    if (cards == 0) continue;
    if (trimmed.vertices.size() > kMaxVertices) p.built.where->Fail("trimmed: " + TooMany(trimmed.vertices.size()));
    // Needed because WriteMesh adds bone records without removing earlier ones.
    p.mesh->Clear();
    WriteMesh(p.built, trimmed, true, p.mesh);
  }
}

void PackBuilder::AddMap(const Statement& s, ScenePack::Material* m) {
  s.ExpectArgs(2, 2);
  const std::string type = s.Arg(0);
  bool known = false;
  for (const char* t : kMapTypes) known = known || type == t;
  if (!known) {
    s.Fail("unknown map type '" + type + "' (Diffuse, Diffuse2, Diffuse3, DiffuseAlpha, Alpha, Bump, "
           "Light, Environment, EnvAlpha; Projection and Specular maps are set up by the renderer)");
  }
  ScenePack::TextureMap* map = m->add_texturemap();
  map->set_typename_(type);
  const int channel = s.Integer("channel", 0);
  if (channel < 0 || channel > 2) s.Fail("channel runs from 0 to 2");
  map->set_texcoordchannel(channel);
  // u= and v= each win over address=, which sets both; without any of them the texture wraps.
  auto mode = [&](const std::string& key) {
    const std::string v = s.Text(key, s.Text("address", "wrap"));
    if (v == "wrap") return 0;
    if (v == "mirror") return 1;
    if (v == "clamp") return 2;
    if (v == "border") return 3;
    s.Fail("address mode '" + v + "' is not wrap, mirror, clamp or border");
  };
  const int options = s.Integer("options", 0);
  if (options < 0 || options > 3) s.Fail("options runs from 0 to 3");
  // Options take bits 0 and 1, the u mode bits 2 and 3, the v mode bits 4 and 5: options=1 u=clamp
  // v=mirror gives 1 + 8 + 16 = 25.
  const int address = options | mode("u") << 2 | mode("v") << 4;
  if (address != 0) map->set_addressmodes(address);
  bool first = true;
  std::vector<std::string> names;
  std::string name;
  // The added comma closes the last name; empty pieces are skipped, so a,,b names two textures.
  for (char ch : s.Arg(1) + ",") {
    if (ch != ',') {
      name += ch;
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  for (const std::string& name : names) {
    // Image files are entered as their statements are reached, bakes beforehand, so only a baked
    // image may be named before its own line.
    const auto it = images_.find(name);
    if (it == images_.end()) s.Fail("missing texture '" + name + "': no image of that name above");
    if (first) {
      map->set_width(it->second.width);
      map->set_height(it->second.height);
      first = false;
    }
    map->add_texture(name);
  }
}

void PackBuilder::AddEnvironment(const Statement& s) {
  s.ExpectArgs(0, 0);
  ScenePack::Environment* env = scene_.mutable_environment();
  if (s.Has("ambient")) {
    std::vector<float> v = s.Numbers("ambient");
    if (v.size() == 3) v.push_back(1);
    if (v.size() != 4) s.Fail("ambient=r,g,b[,a]");
    SetColor(env->mutable_ambient(), v.data());
  }
  // Names come from Collect, so the objects may be declared further down.
  for (const std::string& name : s.Texts("exclude")) {
    if (!objectNames_.count(name)) s.Fail("unknown object '" + name + "' in exclude");
    env->add_ambientexcludedobject(name);
  }
  s.Finish();
}

// The scene stays flat: a nested node is added to the same lists and tied to its surroundings by
// the parent name, with parent= taking precedence over nesting.
void PackBuilder::AddNode(const Statement& s, const std::string& outer) {
  s.ExpectArgs(1, 1);
  const std::string name = s.Arg(0);
  const std::string parent = s.Text("parent", outer);
  if (!parent.empty() && !objectNames_.count(parent))
    s.Fail("unknown parent '" + parent + "' (declare objects of other packs with 'external')");
  ScenePack::ObjectProperties* props = nullptr;
  if (s.keyword == "object") {
    ScenePack::GeomObject* g = scene_.add_geomobject();
    props = g->mutable_object();
    s.Finish();
    BuildGeometry(s, g);
  } else if (s.keyword == "light") {
    ScenePack::Light* l = scene_.add_light();
    props = l->mutable_object();
    BuildLight(s, l);
  } else {
    ScenePack::Camera* c = scene_.add_camera();
    props = c->mutable_object();
    BuildCamera(s, c);
  }
  props->set_name(name);
  if (!parent.empty()) props->set_parentname(parent);
  BuildTransform(s, props);
  // Children get this node's name as the outer one, even when the node itself names a different
  // parent.
  for (const Statement& c : s.children) {
    if (c.keyword == "object" || c.keyword == "light" || c.keyword == "camera") AddNode(c, name);
  }
}

// Reads the placement lines, then fills the matrix frames: one at time 0 for a still node, sampled
// ones for key, path or spin. Frames from key and path replace the local transform; spin works on
// top of it.
void PackBuilder::BuildTransform(const Statement& s, ScenePack::ObjectProperties* props) {
  // The local transform is scale, then rotation, then translation, whatever order the lines
  // come in (rotations compose in their order); "lookat" replaces the rotation.
  Mat4 scale, rotation;
  Vec3 position{0, 0, 0};
  struct Key {
    int time;
    Vec3 at, rot, scale, target;
    bool aims;
    const Statement* where;
  };
  std::vector<Key> keys;
  const Statement* path = nullptr;
  const Statement* spin = nullptr;
  const Statement* range = nullptr;
  const Statement* aim = nullptr;
  for (const Statement& c : s.children) {
    if (c.keyword == "at" || c.keyword == "translate") {
      Vec3 p = ArgsVec3(c);
      if (c.Has("ground")) {
        // The ground height is looked up at this line's own point and added to its height: at 3 0
        // 5 ground=hill in a y-up world raises y by the height at x = 3, z = 5.
        if (zUp_) {
          p.z += Ground(c, p.x, p.y);
        } else {
          p.y += Ground(c, p.x, p.z);
        }
      }
      c.Finish();
      position = position + p;
      continue;
    } else if (c.keyword == "rotate") {
      rotation = rotation * RotationXYZ(ArgsVec3(c));
    } else if (c.keyword == "scale") {
      c.ExpectArgs(1, 3);
      scale = scale * (c.args.size() == 1 ? Scaling({c.Number(0), c.Number(0), c.Number(0)})
                                          : Scaling(ArgsVec3(c)));
    } else if (c.keyword == "lookat") {
      aim = &c;
      continue;  // read once the position is known
    } else if (c.keyword == "key") {
      c.ExpectArgs(1, 1);
      Key k{c.Integer(0), ReadVec3(c, "at", {0, 0, 0}), ReadVec3(c, "rotate", {0, 0, 0}), {1, 1, 1},
            ReadVec3(c, "lookat", {0, 0, 0}), c.Has("lookat"), &c};
      const float sc = c.Number("scale", 1);
      k.scale = {sc, sc, sc};
      // Strictly rising times keep the division in keyed away from zero.
      if (!keys.empty() && k.time <= keys.back().time) c.Fail("key times must increase");
      keys.push_back(k);
    } else if (c.keyword == "path") {
      if (path) c.Fail("a second path");
      path = &c;
      continue;  // read (and finished) below
    } else if (c.keyword == "spin") {
      spin = &c;
      continue;
    } else if (c.keyword == "anim") {
      c.ExpectArgs(2, 2);
      range = &c;
    } else if (c.keyword == "metadata") {
      props->set_metadata(CheckedJson(c));
    } else {
      continue;  // statements of the node's kind, read elsewhere
    }
    c.Finish();
  }
  if (aim) {
    const Mat4 facing = FacingAlongMinusZ(position, ArgsVec3(*aim), ReadVec3(*aim, "up", Up()));
    aim->Finish();
    rotation = facing * Translation(position * -1);  // the facing frame without its translation
  }
  const Mat4 local = scale * rotation * Translation(position);
  // Adds three truth values, so the sum is the number of animation kinds in use.
  if (!keys.empty() + (path != nullptr) + (spin != nullptr) > 1)
    s.Fail("an object takes one of key, path and spin for its animation");

  std::vector<std::pair<int, Mat4>> frames;
  // Samples at start, start + step and so on, then at end itself, whatever the step: 0 to 1000 by
  // 33 gives 31 frames up to 990 and one at 1000.
  auto addFrames = [&](int start, int end, int step, const std::function<Mat4(int)>& at) {
    if (step <= 0) s.Fail("step must be positive");
    if ((static_cast<long long>(end) - start) / step > 100000) s.Fail("more than 100000 animation keys");
    for (int t = start; t < end; t += step) frames.emplace_back(t, at(t));
    frames.emplace_back(end, at(end));
  };
  if (!keys.empty()) {
    if (keys.size() < 2) keys[0].where->Fail("an animation needs two keys or more");
    std::vector<Vec3> points;
    for (const Key& k : keys) points.push_back(k.at);
    // A frame at every key (so a range that starts or ends on a key holds its pose exactly) and
    // every 33 ms between.
    if ((static_cast<long long>(keys.back().time) - keys.front().time) / 33 > 100000)
      s.Fail("more than 100000 animation keys");
    auto keyed = [&](int t) {
      // Advances to the segment whose end is not before t and stops at the last one.
      size_t i = 0;
      while (i + 2 < keys.size() && t > keys[i + 1].time) ++i;
      const Key &a = keys[i], &b = keys[i + 1];
      const float f = std::clamp(static_cast<float>(t - a.time) / (b.time - a.time), 0.0f, 1.0f);
      // Each segment takes an equal share of the spline, so the path meets every key's point at
      // that key's time. Keys at 0, 1000 and 4000: t = 2500 gives i = 1, f = 0.5 and along = 0.75.
      const float along = (i + f) / (keys.size() - 1);
      const Vec3 p = SplineAt(points, along);
      // The segment's first key decides: if it aims, rotate and scale of both keys are left out.
      if (a.aims) return FacingAlongMinusZ(p, Lerp(a.target, b.target, f), Up());
      return Scaling(Lerp(a.scale, b.scale, f)) * RotationXYZ(Lerp(a.rot, b.rot, f)) * Translation(p);
    };
    // The count restarts at each key's time; the last key is added after the loop, as the inner
    // one stops short of it.
    for (size_t k = 0; k + 1 < keys.size(); ++k)
      for (int t = keys[k].time; t < keys[k + 1].time; t += 33) frames.emplace_back(t, keyed(t));
    frames.emplace_back(keys.back().time, keyed(keys.back().time));
  } else if (path) {
    const Statement& p = *path;
    p.ExpectArgs(2, 2);
    const int start = p.Integer(0), end = p.Integer(1);
    if (end <= start) p.Fail("a path ends after it starts");
    std::vector<Vec3> points, targets;
    for (const Statement& c : p.children) {
      if (c.keyword == "point") {
        points.push_back(ArgsVec3(c));
      } else if (c.keyword == "target") {
        targets.push_back(ArgsVec3(c));
      } else {
        c.Fail("a path holds 'point' and 'target' lines");
      }
    }
    if (points.size() < 2) p.Fail("a path needs two points or more");
    const bool fixed = p.Has("lookat");
    const Vec3 lookAt = ReadVec3(p, "lookat", {0, 0, 0});
    const int step = p.Integer("step", 33);
    p.Finish();
    addFrames(start, end, step, [&](int t) {
      const float f = static_cast<float>(t - start) / (end - start);
      const Vec3 pos = SplineAt(points, f);
      // A fixed lookat comes first, then the spline through the target lines, which runs in step
      // with the path by sharing f.
      Vec3 target = fixed ? lookAt : !targets.empty() ? SplineAt(targets, f) : Vec3{};
      if (!fixed && targets.empty()) {
        // Without a target the node looks where it is going: along the difference of two points
        // 0.02 of the path apart, or 0.01 at either end, where the clamp cuts one side.
        const Vec3 ahead = SplineAt(points, std::min(1.0f, f + 0.01f)) - SplineAt(points, std::max(0.0f, f - 0.01f));
        target = pos + ahead;
      }
      return FacingAlongMinusZ(pos, target, Up());
    });
  } else if (spin) {
    const Statement& c = *spin;
    c.ExpectArgs(1, 1);
    const int period = c.Integer(0);
    if (period <= 0) c.Fail("a spin's period is positive");
    const Vec3 axis = Normalise(ReadVec3(c, "axis", Up()));
    const int step = c.Integer("step", 33);
    c.Finish();
    // The last frame, at t = period, is a full turn and repeats the first pose, so the motion
    // loops without a jump.
    addFrames(0, period, step, [&](int t) {
      const float a = 2 * kPi * t / period;
      // Rotation about an arbitrary axis (Rodrigues), before the object's own transform.
      const float co = std::cos(a), si = std::sin(a), k = 1 - co;
      // Laid out for row vectors: with the axis 0,0,1 it equals RotationZ.
      Mat4 r;
      const float x = axis.x, y = axis.y, z = axis.z;
      r.m = {co + x * x * k,     x * y * k + z * si, x * z * k - y * si, 0,
             y * x * k - z * si, co + y * y * k,     y * z * k + x * si, 0,
             z * x * k + y * si, z * y * k - x * si, co + z * z * k,     0,
             0, 0, 0, 1};
      // The spin comes first, so it turns the object about an axis through its own origin, in its
      // own coordinates.
      return r * local;
    });
  } else {
    frames.emplace_back(0, local);
  }
  for (const auto& f : frames) {
    ScenePack::MatrixFrame* frame = props->add_matrixframe();
    frame->set_time(f.first);
    SetMatrix(frame->mutable_matrix(), f.second);
  }
  // A given range wins over the frames' own span; a still node without one leaves both times
  // unset.
  if (range) {
    props->set_animtimestart(range->Integer(0));
    props->set_animtimeend(range->Integer(1));
  } else if (frames.size() > 1) {
    props->set_animtimestart(frames.front().first);
    props->set_animtimeend(frames.back().first);
  }
}

void PackBuilder::BuildLight(const Statement& s, ScenePack::Light* l) {
  const std::string type = s.Text("type", "point");
  if (type == "point") {
    l->set_type(ScenePack::Light::POINT);
  } else if (type == "spot") {
    l->set_type(ScenePack::Light::SPOT);
  } else if (type == "directional") {
    l->set_type(ScenePack::Light::DIRECTIONAL);
  } else {
    s.Fail("light type '" + type + "' is not point, spot or directional");
  }
  // AddNode has already taken the parent; it is read again here ahead of Finish.
  s.Text("parent", "");
  s.Finish();
  // Without lines of its own a light is white with a black ambient part.
  float diffuse[4] = {1, 1, 1, 1}, specular[4] = {1, 1, 1, 1}, ambient[4] = {0, 0, 0, 1};
  // Placement lines and nested nodes are passed over; BuildTransform and AddNode read them from
  // the same children.
  for (const Statement& c : s.children) {
    if (c.keyword == "diffuse") {
      ReadColor(c, diffuse);
    } else if (c.keyword == "specular") {
      ReadColor(c, specular);
    } else if (c.keyword == "ambient") {
      ReadColor(c, ambient);
    } else if (c.keyword == "range") {
      c.ExpectArgs(1, 1);
      l->set_range(c.Number(0));
    } else if (c.keyword == "attenuation") {
      c.ExpectArgs(3, 3);
      l->set_attenconst(c.Number(0));
      l->set_attenlinear(c.Number(1));
      l->set_attenquad(c.Number(2));
    } else if (c.keyword == "cone") {  // inner and outer angle in degrees, falloff
      c.ExpectArgs(3, 3);
      l->set_theta(c.Number(0) * kPi / 180);
      l->set_phi(c.Number(1) * kPi / 180);
      l->set_falloff(c.Number(2));
    } else if (c.keyword == "exclude") {
      c.ExpectArgs(1, 1000);
      for (const std::string& name : c.args) {
        if (!objectNames_.count(name)) c.Fail("unknown object '" + name + "' in exclude");
        l->add_excludedobject(name);
      }
    } else {
      continue;
    }
    c.Finish();
  }
  SetColor(l->mutable_diffuse(), diffuse);
  SetColor(l->mutable_specular(), specular);
  SetColor(l->mutable_ambient(), ambient);
}

void PackBuilder::BuildCamera(const Statement& s, ScenePack::Camera* c) {
  const float zn = s.Number("near", 1), zf = s.Number("far", 1000);
  // With far equal to near the projections would divide by zero.
  if (zn <= 0 || zf <= zn) s.Fail("a camera needs 0 < near < far");
  s.Text("parent", "");
  Mat4 projection;
  if (s.Has("ortho")) {
    const std::vector<float> wh = s.Numbers("ortho");
    if (wh.size() != 2 || wh[0] <= 0 || wh[1] <= 0) s.Fail("ortho=width,height");
    projection = OrthoLH(wh[0], wh[1], zn, zf);
  } else {
    const float fov = s.Number("fov", 45), aspect = s.Number("aspect", 16.0f / 9.0f);
    // The bounds keep the tangent of the half angle positive and finite for the projection.
    if (fov <= 0 || fov >= 180 || aspect <= 0) s.Fail("a camera needs 0 < fov < 180 and aspect > 0");
    projection = PerspectiveFovLH(fov * kPi / 180, aspect, zn, zf);
  }
  s.Finish();
  SetMatrix(c->mutable_projectionmatrix(), projection);
}

// Builds the meshes once, writes them as the frame at time 0 and, with a 'frames' line, writes
// deformed copies of them for the later times.
void PackBuilder::BuildGeometry(const Statement& s, ScenePack::GeomObject* g) {
  std::vector<Built> meshes;
  const Statement* frames = nullptr;
  for (const Statement& c : s.children) {
    if (c.keyword == "mesh") {
      meshes.push_back(BuildMesh(c));
    } else if (c.keyword == "frames") {
      if (frames) c.Fail("a second 'frames'");
      frames = &c;
    } else if (!IsNodeStatement(c.keyword)) {
      c.Fail("unknown object statement '" + c.keyword + "'");
    }
  }
  ScenePack::MeshFrame* first = g->add_meshframe();
  first->set_time(0);
  for (const Built& b : meshes) {
    ScenePack::Mesh* mesh = first->add_mesh();
    // Only this frame carries indices; the deformed ones are written without.
    WriteMesh(b, b.data, true, mesh);
    // Cut-out cards are trimmed once the bakes have seen them whole (still meshes only).
    if (trimming_ && !frames && !b.secondSet && trims_.count(b.material)) pendingTrims_.push_back({mesh, b});
  }
  if (!frames) {
    if (meshes.empty()) g->clear_meshframe();  // a dummy: no meshes at all
    return;
  }
  const Statement& f = *frames;
  f.ExpectArgs(2, 2);
  if (meshes.empty()) f.Fail("vertex-animation frames need a mesh");
  const int count = f.Integer(0), period = f.Integer(1);
  if (count < 2 || count > 64 || period <= 0) f.Fail("frames <count 2..64> <period ms>");
  const std::string deform = f.Text("deform", "flap");
  const float amount = f.Number("amount", 1);
  if (deform != "flap" && deform != "wave" && deform != "sway")
    f.Fail("deform '" + deform + "' is not flap, wave or sway");
  f.Finish();
  for (int k = 1; k <= count; ++k) {
    ScenePack::MeshFrame* frame = g->add_meshframe();
    // Frame k falls at period * k / count: 4 frames over 1000 ms stand at 250, 500, 750 and 1000.
    frame->set_time(static_cast<int>(static_cast<long long>(period) * k / count));
    // The last frame has a phase of one full turn, so flap and sway return to the built pose
    // there.
    const float phase = 2 * kPi * k / count;
    for (const Built& b : meshes) {
      // Each frame starts from the built mesh, so deformations do not pile up.
      MeshData moved = b.data;
      for (Vertex& v : moved.vertices) {
        // The up and forward coordinates: y and z, or z and y in a z-up world.
        float& up = zUp_ ? v.position.z : v.position.y;
        const float forward = zUp_ ? v.position.y : v.position.z;
        if (deform == "flap") {
          // Wings on either side of x = 0 swing up and down about the forward axis.
          const float a = amount * std::sin(phase) * (v.position.x >= 0 ? 1.0f : -1.0f);
          // In a z-up world a positive turn about y lowers the +x side, so the angle is negated to
          // lift it as RotationZ does in a y-up one.
          const Mat4 r = zUp_ ? RotationY(-a) : RotationZ(a);
          v.position = TransformPoint(v.position, r);
          v.normal = TransformNormal(v.normal, r);
        } else if (deform == "wave") {
          // Position shifts the phase, so a ripple travels over the mesh; normals stay as built.
          up += amount * std::sin(phase + v.position.x * 2.0f + forward * 1.3f);
        } else {
          // The square of the height keeps the foot at 0 still: with amount 0.1 a point 2 high
          // moves by up to 0.4.
          v.position.x += amount * std::sin(phase) * up * up;
        }
      }
      WriteMesh(b, moved, false, frame->add_mesh());
    }
  }
}

// y is the second ground coordinate, which means z in a y-up world. The field is the part's first
// shape; its at= is taken off before the lookup and its height added after, so a field raised by 2
// answers 2 more.
float PackBuilder::Ground(const Statement& s, float x, float y) const {
  const std::string name = s.Text("ground", "");
  const auto it = parts_.find(name);
  if (it == parts_.end()) s.Fail("unknown ground part '" + name + "'");
  if (it->second->children.empty()) s.Fail("ground part '" + name + "' has no heightfield");
  const Statement& field = it->second->children[0];
  const Vec3 at = ReadVec3(field, "at", {0, 0, 0});
  if (zUp_) return GroundHeight(field, x - at.x, y - at.y) + at.z;
  return GroundHeight(field, x - at.x, y - at.z) + at.y;
}

// BuildGeometry refuses lines that are neither its own nor listed here, so a new placement keyword
// must be added here as well.
bool PackBuilder::IsNodeStatement(const std::string& k) {
  for (const char* n : {"at", "translate", "rotate", "scale", "lookat", "key", "path", "spin", "anim",
                        "metadata", "object", "light", "camera"}) {
    if (k == n) return true;
  }
  return false;
}

// Returns the mesh as data, not yet written, since BuildGeometry needs it again for the deformed
// frames and for trimming.
PackBuilder::Built PackBuilder::BuildMesh(const Statement& s) {
  s.ExpectArgs(0, 0);
  Built b;
  b.where = &s;
  b.material = s.Text("material", "");
  if (!materialNames_.count(b.material)) s.Fail("unknown material '" + b.material + "'");
  b.secondSet = s.Integer("uv2", 0) != 0;
  b.bones = s.Texts("bones");
  // Vertex bone numbers are single bytes; 255 bones use 0 to 254.
  if (b.bones.size() > 255) s.Fail("a skeleton holds at most 255 bones");
  if (!b.bones.empty() && b.secondSet) s.Fail("a skinned mesh has one texture-coordinate set");
  s.Finish();
  for (const std::string& bone : b.bones) boneUses_.push_back({&s, bone});
  for (const Statement& c : s.children) AddShape(c, b.bones.size(), Mat4(), &b.data, 0);
  if (b.data.vertices.empty()) s.Fail("a mesh without shapes");
  if (b.secondSet) {
    // The second set spans the mesh's ground extent (x and the forward axis), for a light map
    // over the whole mesh.
    auto ahead = [&](const Vertex& v) { return zUp_ ? v.position.y : v.position.z; };
    float minX = 1e30f, maxX = -1e30f, minZ = 1e30f, maxZ = -1e30f;
    for (const Vertex& v : b.data.vertices) {
      minX = std::min(minX, v.position.x);
      maxX = std::max(maxX, v.position.x);
      minZ = std::min(minZ, ahead(v));
      maxZ = std::max(maxZ, ahead(v));
    }
    for (const Vertex& v : b.data.vertices) {
      // x runs from 0 to 1 across the mesh, the forward axis the other way: with a depth from 0 to
      // 10, a vertex at 10 gets 0 and one at 0 gets 1. The lower bound of 1e-6 keeps a mesh of no
      // width from dividing by zero.
      b.second.push_back((v.position.x - minX) / std::max(maxX - minX, 1e-6f));
      b.second.push_back((maxZ - ahead(v)) / std::max(maxZ - minZ, 1e-6f));
    }
  }
  return b;
}

// Builds one shape on its own, applies uv, flip and bone weights there, and then places it into
// the target mesh. Parts call back in with a fresh mesh and one more level of depth.
void PackBuilder::AddShape(const Statement& s, size_t boneCount, const Mat4& outer, MeshData* into,
                           int depth) {
  if (depth > 16) s.Fail("parts nest deeper than 16 (does a part use itself?)");
  MeshData shape;
  if (s.keyword == "use" || s.keyword == "scatter") {
    s.ExpectArgs(1, 1);
    const auto it = parts_.find(s.Arg(0));
    if (it == parts_.end()) s.Fail("unknown part '" + s.Arg(0) + "'");
    MeshData part;
    // The bone count is handed down, so weights inside a part are checked against the skeleton of
    // the mesh that uses it.
    for (const Statement& c : it->second->children) AddShape(c, boneCount, Mat4(), &part, depth + 1);
    const bool grounded = s.Has("ground");
    const Vec3 at = ReadVec3(s, "at", {0, 0, 0});
    // Lifted onto the ground part's surface under the point where the placement puts it.
    auto lift = [&](float x, float y) {
      // The lookup adds at= because the copy still lies in unplaced coordinates; the placement
      // later adds the height of at= on top.
      const float h = grounded ? Ground(s, x + at.x, y + (zUp_ ? at.y : at.z)) : 0;
      return zUp_ ? Vec3{x, y, h} : Vec3{x, h, y};
    };
    if (s.keyword == "use") {
      shape.Append(part, Translation(lift(0, 0)));
    } else {
      const int count = s.Integer("count", 10);
      const std::vector<float> area = s.Numbers("area");
      if (area.size() != 2 || count < 1 || count > 10000) s.Fail("scatter <part> count=n area=sx,sz");
      const std::vector<float> sizes = s.Has("sizes") ? s.Numbers("sizes") : std::vector<float>{1, 1};
      if (sizes.size() != 2) s.Fail("sizes=min,max");
      // Checked before the copies are made, and as if none of them were kept out.
      if (part.vertices.size() * count > kMaxVertices) s.Fail(TooMany(part.vertices.size() * count));
      assetkit::Random rnd(static_cast<uint32_t>(s.Integer("seed", 1)));
      // Circles (in the placed coordinates) that the copies keep out of.
      std::vector<std::vector<float>> keepouts;
      for (const std::string& k : s.All("keepout")) {
        keepouts.push_back(s.ParseNumbers(k));
        if (keepouts.back().size() != 3 || keepouts.back()[2] <= 0) s.Fail("keepout=x,y,radius takes three numbers");
      }
      for (int i = 0; i < count; ++i) {
        // Four numbers are drawn before the keepout test, so a copy that is dropped does not shift
        // the ones after it. area=20,10 spreads the copies over -10 to 10 and -5 to 5.
        const float x = rnd.Range(-area[0] / 2, area[0] / 2), z = rnd.Range(-area[1] / 2, area[1] / 2);
        const float k = rnd.Range(sizes[0], sizes[1]), yaw = rnd.Range(0, 2 * kPi);
        bool out = false;
        for (const std::vector<float>& c : keepouts)
          out = out || std::hypot(x + at.x - c[0], z + (zUp_ ? at.y : at.z) - c[1]) < c[2];
        // A dropped copy is not replaced, so fewer than count may remain.
        if (out) continue;
        // Scaled and turned about the part's origin first, then moved, so the chosen spot itself
        // is unaffected.
        shape.Append(part, Scaling({k, k, k}) * (zUp_ ? RotationZ(yaw) : RotationY(yaw)) * Translation(lift(x, z)));
      }
    }
  } else if (s.keyword == "patch") {
    // patch <part> x0 y0 x1 y1 [above=h]: the cells of the part's heightfield over that rectangle
    // of the world, where and as the part places it (a mesh of its own on the landscape's
    // vertices); with above=h only the triangles whose corners all stand higher than h (a walk
    // surface that keeps out of the pond).
    s.ExpectArgs(5, 5);
    const auto it = parts_.find(s.Arg(0));
    if (it == parts_.end()) s.Fail("unknown part '" + s.Arg(0) + "'");
    if (it->second->children.empty()) s.Fail("part '" + s.Arg(0) + "' has no heightfield");
    const Statement& field = it->second->children[0];
    if (field.keyword != "heightfield" && field.keyword != "grid") s.Fail("patch: '" + field.keyword + "' is not a heightfield");
    // The rectangle is given in world coordinates and the field in its own, hence at= is
    // subtracted: a field at x = 10 sees a world x of 12 as 2.
    const Vec3 at = ReadVec3(field, "at", {0, 0, 0});
    const float ax = at.x, ay = zUp_ ? at.y : at.z;
    MeshData cells = HeightfieldPatch(field, s.Number(1) - ax, s.Number(2) - ay, s.Number(3) - ax, s.Number(4) - ay);
    if (cells.vertices.empty()) s.Fail("the patch holds no cell of the heightfield");
    if (field.Has("uv")) {
      const std::vector<float> uv = field.Numbers("uv");
      if (uv.size() == 2) cells.ScaleUV(uv[0], uv[1]);  // the texture lies as on the whole field
    }
    Mat4 place = Placement(field);
    if (zUp_) {
      Mat4 swap;
      swap.m = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
      // The exchange of y and z comes before the field's placement, which is written in world
      // axes.
      place = swap * place;
    }
    if (s.Has("above")) {
      const float h = s.Number("above", 0);
      MeshData placed, dry;
      placed.Append(cells, place);
      auto height = [&](uint32_t i) { return zUp_ ? placed.vertices[i].position.z : placed.vertices[i].position.y; };
      // -1 marks a vertex not copied yet; keep copies it on first use, so neighbouring triangles
      // share it and unused ones stay out.
      std::vector<int64_t> index(placed.vertices.size(), -1);
      auto keep = [&](uint32_t i) {
        if (index[i] < 0) index[i] = dry.AddVertex(placed.vertices[i]);
        return static_cast<uint32_t>(index[i]);
      };
      for (size_t t = 0; t + 2 < placed.indices.size(); t += 3) {
        const uint32_t a = placed.indices[t], b = placed.indices[t + 1], c = placed.indices[t + 2];
        if (height(a) > h && height(b) > h && height(c) > h) dry.AddTriangle(keep(a), keep(b), keep(c));
      }
      if (dry.indices.empty()) s.Fail("the patch holds no cell above " + s.Text("above", ""));
      shape.Append(dry, Mat4());
    } else {
      shape.Append(cells, place);
    }
  } else if (IsPrimitive(s.keyword)) {
    if (zUp_ && s.keyword == "box" && s.args.size() == 3) {
      // A box's sizes are the world's x, y and z: built y-up with its last two exchanged.
      Statement turned = s;
      // box 2 3 4 is built 2 wide, 4 high and 3 deep; the later exchange of y and z makes it 2, 3,
      // 4 in the world.
      std::swap(turned.args[1], turned.args[2]);
      shape = BuildPrimitive(turned);
    } else {
      shape = BuildPrimitive(s, merging_);
    }
    if (zUp_ && s.keyword != "loft" && s.keyword != "extrude") {
      // Built y-up; y and z trade places (AddTriangle restores the winding the mirror reverses).
      Mat4 swap;
      swap.m = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
      MeshData turned;
      turned.Append(shape, swap);
      shape = turned;
    }
  } else {
    s.Fail("unknown shape '" + s.keyword + "'");
  }
  if (s.Has("uv")) {
    const std::vector<float> uv = s.Numbers("uv");
    if (uv.size() != 2) s.Fail("uv=su,sv");
    shape.ScaleUV(uv[0], uv[1]);
  }
  // Done before the placement, so that the winding check in Append works with the turned normals.
  if (s.Integer("flip", 0)) shape.FlipNormals();
  // Foliage cards lit like the ground they stand on: one normal for every vertex (for two-sided
  // materials; the triangles keep the winding they were built with).
  const bool fixedNormal = s.Has("normals");
  const Vec3 normal = Normalise(ReadVec3(s, "normals", Up()));
  // Skin weights: rigid to one bone, or blended between two along an axis.
  if (s.Has("bone") || s.Has("blend")) {
    if (boneCount == 0) s.Fail("bone weights in a mesh without bones=");
    // Refuses an index past the skeleton before narrowing it to a byte.
    auto check = [&](int i) {
      if (i < 0 || static_cast<size_t>(i) >= boneCount)
        s.Fail("bone index " + std::to_string(i) + " is past the skeleton of " +
               std::to_string(boneCount) + " bones");
      return static_cast<uint8_t>(i);
    };
    if (s.Has("bone")) {
      const uint8_t bone = check(s.Integer("bone", 0));
      for (Vertex& v : shape.vertices) {
        v.weights[0] = 1;
        v.weights[1] = v.weights[2] = 0;
        v.bones[0] = bone;
      }
    } else {
      const std::vector<float> pair = s.Numbers("blend");
      if (pair.size() != 2) s.Fail("blend=i,j names two bones");
      for (float v : pair) {
        // The numbers are read as floats, so fractions are refused here before the cast.
        if (v != std::floor(v) || v < 0 || v > 255) s.Fail("blend=i,j takes bone indices");
      }
      const uint8_t a = check(static_cast<int>(pair[0])), b = check(static_cast<int>(pair[1]));
      const float from = s.Number("from", 0), to = s.Number("to", 1);
      const std::string axis = s.Text("axis", "y");
      if (axis != "x" && axis != "y" && axis != "z") s.Fail("axis is x, y or z");
      if (to == from) s.Fail("blend needs from != to");
      const Mat4 placed = Placement(s);  // from and to are in the coordinates the shape is placed in
      for (Vertex& v : shape.vertices) {
        const Vec3 p = TransformPoint(v.position, placed);
        const float c = axis == "x" ? p.x : axis == "y" ? p.y : p.z;
        // The weight moves from the first bone to the second between from and to: from=0 to=2 at
        // 0.5 gives t = 0.25, so weights of 0.75 and 0.25. With from above to the blend runs the
        // other way.
        const float t = std::clamp((c - from) / (to - from), 0.0f, 1.0f);
        v.weights[0] = 1 - t;
        v.weights[1] = t;
        v.weights[2] = 0;
        v.bones[0] = a;
        v.bones[1] = b;
      }
    }
  }
  const Mat4 placement = Placement(s);
  s.Text("seed", "");
  s.Finish();
  // Checked as the mesh grows, so no description can make the tool build an enormous mesh.
  if (into->vertices.size() + shape.vertices.size() > kMaxVertices)
    s.Fail(TooMany(into->vertices.size() + shape.vertices.size()));
  // The shape's own placement acts first, then the outer one; winding is settled again here from
  // the transformed normals.
  into->Append(shape, placement * outer);
  // Done after Append: the winding there is judged by the shape's built normals, and the placement
  // would have turned this one.
  if (fixedNormal) {
    for (size_t i = into->vertices.size() - shape.vertices.size(); i < into->vertices.size(); ++i)
      into->vertices[i].normal = normal;
  }
}

// data is written in place of b.data, so the caller can pass a deformed or trimmed copy; material,
// bones and second set still come from b.
void PackBuilder::WriteMesh(const Built& b, const MeshData& data, bool withIndices,
                            ScenePack::Mesh* out) {
  out->set_materialname(b.material);
  const bool skinned = !b.bones.empty();
  // The trimmed materials' meshes sway through the leaves effects, trimmed or whole alike.
  const bool swaying = !skinned && !b.secondSet && trims_.count(b.material);
  // Decides the bytes per vertex: 48 skinned, 40 with two sets, 64 swaying, 32 plain. ReadVertices
  // in LightBake.cpp relies on the last three.
  out->set_vertexformat(skinned ? kFvfSkinned : b.secondSet ? kFvfTwoSets : swaying ? kFvfSwaying : kFvfPlain);
  out->set_numvertices(static_cast<int>(data.vertices.size()));
  std::string bytes;
  for (size_t i = 0; i < data.vertices.size(); ++i) {
    const Vertex& v = data.vertices[i];
    // The order of the fields is part of the format: weights and bone indices come between
    // position and normal.
    Write(&bytes, &v.position, 12);
    if (skinned) {
      Write(&bytes, v.weights, 12);
      Write(&bytes, v.bones, 4);
    }
    Write(&bytes, &v.normal, 12);
    const float uv[2] = {v.u, v.v};
    Write(&bytes, uv, 8);
    // Indexed by vertex, so data must keep the order and number of b.data when there is a second
    // set.
    if (b.secondSet) Write(&bytes, &b.second[2 * i], 8);
    if (swaying) {
      // A negative first weight marks a vertex that moves by its own position: its weight is 1 at
      // v = 0 and falls to 0 at v = 1, and the second place gets weight 0.
      const bool own = v.swayWeight[0] < 0;
      for (int k = 0; k < 2; ++k) {
        const Vec3 at = own ? v.position : v.swayAt[k];
        const float sway[4] = {at.x, at.y, at.z, own ? (k == 0 ? 1 - v.v : 0.0f) : v.swayWeight[k]};
        Write(&bytes, sway, 16);
      }
    }
  }
  out->set_vertices(bytes);
  if (withIndices) {
    std::string indices;
    for (uint32_t i : data.indices) {
      // Fits, as shapes and trimmed meshes are held to 65535 vertices, so the highest index is
      // 65534.
      const uint16_t x = static_cast<uint16_t>(i);
      Write(&indices, &x, 2);
    }
    out->set_numindices(static_cast<int>(data.indices.size()));
    out->set_indices(indices);
  }
  for (size_t i = 0; i < b.bones.size(); ++i) {
    ScenePack::Bone* bone = out->add_bone();
    bone->set_name(b.bones[i]);
    // The position in the list is the number the vertices' bone bytes refer to.
    bone->set_index(static_cast<int>(i));
  }
}

}  // namespace scenegen
