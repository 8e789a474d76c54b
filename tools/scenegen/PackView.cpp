// Quick look at a scene pack without the renderer: draws the pack's geometry from one of its
// cameras with a small software rasteriser (first diffuse map, the first directional light and
// the ambient colour, back faces culled as the renderer culls them) into a PNG file.
//
//   packview <pack.SSS> --camera <name> [--time <ms>] [--size WxH] --out <file.png>
//
// For authoring packs; the renderer's own pictures are what the scene tests check.
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "AssetFile.h"
#include "Dds.h"
#include "Geometry.h"
#include "Image.h"
#include "Scene/Scene.pb.h"

namespace {

using scenegen::Mat4;
using scenegen::Vec3;

// Values missing from a short record leave the matching entries as Mat4's constructor set them;
// values past the sixteenth are ignored.
Mat4 FromRecord(const ScenePack::Matrix& m) {
  Mat4 r;
  for (int i = 0; i < 16 && i < m.values_size(); ++i) r.m[i] = m.values(i);
  return r;
}

// Reduces the left half of a 4x8 table to the identity while the same row steps turn the right
// half, which starts as the identity, into the inverse. Throws when no usable pivot is left.
Mat4 Inverse(const Mat4& a) {
  // Gauss-Jordan on the 4x4 matrix.
  float m[4][8];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      m[r][c] = a.at(r, c);
      m[r][c + 4] = r == c ? 1.0f : 0.0f;
    }
  }
  for (int c = 0; c < 4; ++c) {
    // The largest remaining entry of the column becomes the pivot, which avoids dividing by a zero
    // on the diagonal and keeps rounding errors down.
    int pivot = c;
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    }
    std::swap(m[c], m[pivot]);
    const float d = m[c][c];
    if (std::fabs(d) < 1e-12f) throw std::runtime_error("singular camera matrix");
    for (float& v : m[c]) v /= d;
    // Clearing the column above the pivot as well as below it means no back substitution is needed
    // afterwards.
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      // Copied first, because the loop below overwrites m[r][c] itself.
      const float f = m[r][c];
      for (int k = 0; k < 8; ++k) m[r][k] -= f * m[c][k];
    }
  }
  Mat4 out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out.at(r, c) = m[r][c + 4];
  }
  return out;
}

// The local matrix of an object at a time: the last matrix frame at or before it.
Mat4 LocalAt(const ScenePack::ObjectProperties& o, int time) {
  // A time before the first frame uses frame 0. The scan keeps the last match, so it relies on
  // frames stored in ascending time: with frames at 0, 100 and 200, time 150 gives the one at 100,
  // with no blending towards 200.
  int best = 0;
  for (int i = 0; i < o.matrixframe_size(); ++i) {
    if (o.matrixframe(i).time() <= time) best = i;
  }
  return o.matrixframe_size() ? FromRecord(o.matrixframe(best).matrix()) : Mat4();
}

// Four bytes a pixel, rows packed without padding. A width of 0 means there is no picture, and the
// pixel loop tests for that before sampling.
struct Texture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// Turns the top level of a DDS file into RGBA bytes. An unreadable file or a cube map gives an
// empty texture rather than an error, so its surfaces are drawn in plain grey.
Texture Decode(const std::string& bytes) {
  Texture t;
  const std::vector<uint8_t> b(bytes.begin(), bytes.end());
  assetkit::DdsInfo info;
  if (!assetkit::ReadDdsInfo(b, &info) || info.cube) return t;
  t.w = info.width;
  t.h = info.height;
  t.rgba.resize(static_cast<size_t>(t.w) * t.h * 4);
  // The pixels follow the 4-byte magic and the 124-byte DDS header.
  const uint8_t* data = b.data() + 128;
  if (info.fourCC) {
    const int flags = info.fourCC == 0x31545844 ? squish::kDxt1 : info.fourCC == 0x33545844 ? squish::kDxt3 : squish::kDxt5;
    // Block by block: the library's whole-image call spins up a thread pool.
    const size_t blockBytes = flags == squish::kDxt1 ? 8 : 16;
    for (int by = 0; by < t.h; by += 4) {
      for (int bx = 0; bx < t.w; bx += 4, data += blockBytes) {
        uint8_t block[64];
        squish::Decompress(block, data, flags);
        // A block always decodes to 4x4 pixels, so the loops drop those beyond the picture: at
        // width 6 the second block of a row supplies only columns 4 and 5.
        for (int j = 0; j < 4 && by + j < t.h; ++j) {
          for (int i = 0; i < 4 && bx + i < t.w; ++i)
            std::memcpy(&t.rgba[(static_cast<size_t>(by + j) * t.w + bx + i) * 4], &block[(j * 4 + i) * 4], 4);
        }
      }
    }
  } else {
    // The file's order is blue, green, red, alpha, so the first and third bytes change places.
    // Without an alpha channel the pixel is made opaque.
    for (size_t i = 0; i < t.rgba.size(); i += 4) {
      t.rgba[i] = data[i + 2];
      t.rgba[i + 1] = data[i + 1];
      t.rgba[i + 2] = data[i];
      t.rgba[i + 3] = info.alphaPixels ? data[i + 3] : 255;
    }
  }
  return t;
}

int Main(int argc, char** argv) {
  std::string pack, camera, out;
  int time = 0, width = 640, height = 360;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--camera" && i + 1 < argc) {
      camera = argv[++i];
    } else if (a == "--time" && i + 1 < argc) {
      time = std::atoi(argv[++i]);
    } else if (a == "--size" && i + 1 < argc) {
      // A part that does not parse keeps its earlier value: "800" alone changes the width and
      // leaves the height at 360.
      std::sscanf(argv[++i], "%dx%d", &width, &height);
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      pack = a;
    }
  }
  if (pack.empty() || camera.empty() || out.empty() || width <= 0 || height <= 0)
    throw std::runtime_error("usage: packview <pack> --camera <name> [--time ms] [--size WxH] --out <png>");
  const std::vector<uint8_t> bytes = assetkit::ReadFile(pack);
  ScenePack::Scene scene;
  if (!scene.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    throw std::runtime_error(pack + " does not parse as a scene pack");

  // World matrices through the hierarchy (parents named by string).
  std::map<std::string, const ScenePack::ObjectProperties*> nodes;
  // The pointers refer into scene, which must stay unchanged while they are used. All three kinds
  // share one table, so for a repeated name the entry stored last wins.
  for (const auto& g : scene.geomobject()) nodes[g.object().name()] = &g.object();
  for (const auto& l : scene.light()) nodes[l.object().name()] = &l.object();
  for (const auto& c : scene.camera()) nodes[c.object().name()] = &c.object();
  std::function<Mat4(const ScenePack::ObjectProperties&, int)> world = [&](const ScenePack::ObjectProperties& o, int depth) {
    const Mat4 local = LocalAt(o, time);
    const auto p = nodes.find(o.parentname());
    // An object with no parent, or one naming an unknown parent, counts as a root. The depth limit
    // ends the recursion if parents form a loop.
    if (o.parentname().empty() || p == nodes.end() || depth > 64) return local;
    // Vectors are rows multiplied from the left, so the local matrix comes first and the
    // translation sits in row 3.
    return local * world(*p->second, depth + 1);
  };

  const ScenePack::Camera* cam = nullptr;
  for (const auto& c : scene.camera()) {
    if (c.object().name() == camera) cam = &c;
  }
  if (!cam) throw std::runtime_error("no camera '" + camera + "' in " + pack);
  Mat4 w = world(cam->object(), 0);
  // Row 2 is the camera's z axis in the world. Negating it before inverting flips the sign of
  // view-space z, which is the direction the projection matrix is then given.
  for (int c = 0; c < 4; ++c) w.at(2, c) = -w.at(2, c);
  const Mat4 viewProj = Inverse(w) * FromRecord(cam->projectionmatrix());

  // With no directional light in the pack, the light comes from straight above.
  Vec3 sun{0, 1, 0};
  for (const auto& l : scene.light()) {
    if (l.type() == ScenePack::Light::DIRECTIONAL) {
      const Mat4 lw = world(l.object(), 0);
      sun = scenegen::Normalise(Vec3{lw.at(2, 0), lw.at(2, 1), lw.at(2, 2)});  // light comes from +z
      break;
    }
  }
  Vec3 ambient{0.3f, 0.3f, 0.3f};
  if (scene.environment().has_ambient())
    ambient = {scene.environment().ambient().r(), scene.environment().ambient().g(), scene.environment().ambient().b()};

  // Surfaces keep pointers to these entries. That works because a std::map never moves its
  // elements, even when a later lookup inserts one.
  std::map<std::string, Texture> textures;
  for (const auto& img : scene.textureimage()) textures[img.name()] = Decode(img.data());
  struct Surface {
    const Texture* texture = nullptr;
    int alphaRef = 0;
    bool twoSided = false, emissive = false;
  };
  std::map<std::string, Surface> surfaces;
  for (const auto& m : scene.material()) {
    Surface s;
    s.alphaRef = m.alpharef();
    s.twoSided = m.twosided();
    s.emissive = m.emissive().r() > 0.5f;
    for (const auto& map : m.texturemap()) {
      // A texture name that is not in the pack inserts an empty Texture here, which draws as
      // untextured.
      if ((map.typename_() == "Diffuse" || map.typename_() == "DiffuseAlpha") && map.texture_size())
        s.texture = &textures[map.texture(0)];
    }
    surfaces[m.name()] = s;
  }

  assetkit::Image picture(width, height, {0.16f, 0.17f, 0.2f, 1});
  // 1 is the far plane, so the first surface in front of it wins the pixel, and anything at or
  // beyond it is rejected.
  std::vector<float> depth(static_cast<size_t>(width) * height, 1.0f);
  for (const auto& g : scene.geomobject()) {
    if (g.meshframe_size() == 0) continue;
    const Mat4 gw = world(g.object(), 0);
    for (const auto& mesh : g.meshframe(0).mesh()) {
      const int fvf = mesh.vertexformat();
      // Bytes per vertex: the position, a normal if flagged, and 16 bytes of skinning data if
      // present. The loop then adds each texture coordinate set. For 0x112 that is 12 + 12 + 8 =
      // 32.
      int stride = 12 + (fvf & 0x10 ? 12 : 0) + ((fvf & 0xE) == 0xC ? 16 : 0);
      for (int set = 0; set < ((fvf >> 8) & 0xF); ++set) {
        const int format = (fvf >> (16 + 2 * set)) & 3;  // 0: two floats, 1: three, 2: four, 3: one
        stride += format == 0 ? 8 : format == 1 ? 12 : format == 2 ? 16 : 4;
      }
      // An unknown material name yields a default surface: untextured, one-sided and without an
      // alpha test.
      const Surface& surface = surfaces[mesh.materialname()];
      // In pts, x to w are clip coordinates. The triangle loop converts its own copies to pixels
      // and depth, because other triangles share the same vertices.
      struct P {
        float x, y, z, w, u, v, light;
      };
      std::vector<P> pts(mesh.numvertices());
      for (int i = 0; i < mesh.numvertices(); ++i) {
        float f[8];
        const char* v = mesh.vertices().data() + static_cast<size_t>(i) * stride;
        // The skinning data lies between position and normal, so it shifts everything after the
        // position.
        const int skin = (fvf & 0xE) == 0xC ? 16 : 0;
        std::memcpy(f, v, 12);
        std::memcpy(f + 3, v + 12 + skin, 12);
        std::memcpy(f + 6, v + 24 + skin, 8);
        const Vec3 p = scenegen::TransformPoint({f[0], f[1], f[2]}, gw);
        const Vec3 n = scenegen::TransformNormal({f[3], f[4], f[5]}, gw);
        const float clip[4] = {
            p.x * viewProj.at(0, 0) + p.y * viewProj.at(1, 0) + p.z * viewProj.at(2, 0) + viewProj.at(3, 0),
            p.x * viewProj.at(0, 1) + p.y * viewProj.at(1, 1) + p.z * viewProj.at(2, 1) + viewProj.at(3, 1),
            p.x * viewProj.at(0, 2) + p.y * viewProj.at(1, 2) + p.z * viewProj.at(2, 2) + viewProj.at(3, 2),
            p.x * viewProj.at(0, 3) + p.y * viewProj.at(1, 3) + p.z * viewProj.at(2, 3) + viewProj.at(3, 3)};
        const float lit = std::max(0.0f, scenegen::Dot(n, sun));
        pts[i] = {clip[0], clip[1], clip[2], clip[3], f[6], f[7], lit};
      }
      const uint16_t* idx = reinterpret_cast<const uint16_t*>(mesh.indices().data());
      for (int t = 0; t + 2 < mesh.numindices(); t += 3) {
        P s[3];
        bool behind = false;
        for (int k = 0; k < 3; ++k) {
          s[k] = pts[idx[t + k]];
          // There is no near clipping: one corner too close to or behind the camera drops the
          // whole triangle, and its divided values go unused.
          if (s[k].w <= 0.05f) behind = true;
          s[k].x = (s[k].x / s[k].w + 1) * 0.5f * width;
          // Picture rows run downwards while clip y runs up, hence the flip: at height 360, y/w =
          // 0.5 lands on row 90.
          s[k].y = (1 - s[k].y / s[k].w) * 0.5f * height;
          s[k].z /= s[k].w;
        }
        if (behind) continue;
        // Twice the signed area. With y running down, a positive value means clockwise on the
        // screen.
        const float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
        if (area == 0 || (area < 0 && !surface.twoSided)) continue;  // counter-clockwise: back face
        // The bounding box is cut to the picture, so a triangle wholly outside it gives an empty
        // loop.
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].x, s[1].x, s[2].x}))));
        const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({s[0].x, s[1].x, s[2].x}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].y, s[1].y, s[2].y}))));
        const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({s[0].y, s[1].y, s[2].y}))));
        for (int y = y0; y <= y1; ++y) {
          for (int x = x0; x <= x1; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            float b[3];
            for (int k = 0; k < 3; ++k) {
              const P& a = s[(k + 1) % 3];
              const P& c = s[(k + 2) % 3];
              // The weight of corner k comes from the edge opposite it. Dividing by the signed
              // area makes the weights positive inside for either winding, which two-sided
              // surfaces need.
              b[k] = ((c.x - a.x) * (py - a.y) - (px - a.x) * (c.y - a.y)) / area;
            }
            if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
            // Depth after the division by w is linear across the screen, so the plain weights are
            // exact here, unlike for the texture coordinates.
            const float z = b[0] * s[0].z + b[1] * s[1].z + b[2] * s[2].z;
            float& d = depth[static_cast<size_t>(y) * width + x];
            if (z < 0 || z >= d) continue;
            // Perspective-correct texture coordinates.
            const float iw = b[0] / s[0].w + b[1] / s[1].w + b[2] / s[2].w;
            const float u = (b[0] * s[0].u / s[0].w + b[1] * s[1].u / s[1].w + b[2] * s[2].u / s[2].w) / iw;
            const float v = (b[0] * s[0].v / s[0].w + b[1] * s[1].v / s[1].w + b[2] * s[2].v / s[2].w) / iw;
            float r = 0.8f, gg = 0.8f, bb = 0.8f, alpha = 255;
            if (surface.texture && surface.texture->w) {
              const Texture& tx = *surface.texture;
              // Nearest texel, with the texture repeating. The remainder keeps its sign, so -1 at
              // width 4 stays -1 until the next lines bring it to 3.
              int tu = static_cast<int>(std::floor(u * tx.w)) % tx.w, tv = static_cast<int>(std::floor(v * tx.h)) % tx.h;
              if (tu < 0) tu += tx.w;
              if (tv < 0) tv += tx.h;
              const uint8_t* c = &tx.rgba[(static_cast<size_t>(tv) * tx.w + tu) * 4];
              r = c[0] / 255.0f;
              gg = c[1] / 255.0f;
              bb = c[2] / 255.0f;
              alpha = c[3];
            }
            // Tested before the depth is stored, so the holes of a cut-out do not hide what lies
            // behind them.
            if (surface.alphaRef > 0 && alpha < surface.alphaRef) continue;
            const float light = b[0] * s[0].light + b[1] * s[1].light + b[2] * s[2].light;
            const float k = surface.emissive ? 1.0f : 1.0f;
            const Vec3 shade = surface.emissive ? Vec3{k, k, k} : ambient + Vec3{light, light, light} * 0.9f;
            picture.At(x, y) = {std::min(1.0f, r * shade.x), std::min(1.0f, gg * shade.y), std::min(1.0f, bb * shade.z), 1};
            d = z;
          }
        }
      }
    }
  }
  assetkit::WriteFileAtomically(out, assetkit::EncodePng(picture));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return assetkit::RunTool("packview", Main, argc, argv); }
