// Joining stages: the main functions around the translated bodies. The vertex side converts
// Direct3D clip space as the fixed-function path does and writes one varying per semantic the
// other side reads; the pixel side fills the program's inputs from them, then applies what
// Direct3D 9 does after a pixel shader of model 2 and below (fog) and alpha testing.
#include <cstdio>

#include "D3DShader/ShaderProgram.h"

namespace d3dshader {

namespace {

std::string VecType(uint8_t comps, bool isInt) {
  if (comps <= 1) return isInt ? "int" : "float";
  return std::string(isInt ? "ivec" : "vec") + std::to_string(comps);
}

// Converts an expression of width `from` to a float vector of width `to`, missing components
// taken from (0, 0, 0, 1).
std::string Resize(const std::string& e, uint8_t from, bool fromInt, uint8_t to, bool toInt) {
  std::string v = fromInt ? (from <= 1 ? "float(" + e + ")" : "vec" + std::to_string(from) + "(" + e + ")") : e;
  std::string r;
  if (from == to) {
    r = v;
  } else if (from > to) {
    static const char* const kSw[] = {"", ".x", ".xy", ".xyz"};
    r = (from == 1 ? v : "(" + v + ")" + kSw[to]);
  } else {
    static const char* const kPad[] = {"", "", "0.0", "0.0, 0.0", "0.0, 0.0, 1.0"};
    // from < to: append defaults (0, 0, 0, 1) for the missing components.
    std::string pad;
    for (uint8_t c = from; c < to; ++c) {
      if (!pad.empty()) pad += ", ";
      pad += c == 3 ? "1.0" : "0.0";
    }
    (void)kPad;
    r = "vec" + std::to_string(to) + "(" + v + ", " + pad + ")";
  }
  if (toInt) r = (to <= 1 ? "int(" : "ivec" + std::to_string(to) + "(") + r + ")";
  return r;
}

const Signature* Find(const std::vector<Signature>& v, uint8_t usage, uint8_t index) {
  for (const Signature& s : v)
    if (s.usage == usage && s.usageIndex == index) return &s;
  return nullptr;
}

bool ClampsColours(uint32_t version) { return ((version >> 8) & 0xFF) < 3; }

std::string VertexMain(const Program& vs, const std::vector<PeerVarying>& writes, const LinkOptions& options) {
  std::string s = "#version " + std::to_string(kGlslVersion) + "\n";
  s += vs.body;
  s += "uniform vec4 hm_VsFix[8];\n";
  if (options.clipPlanes) s += "out float gl_ClipDistance[6];\n";
  for (const PeerVarying& w : writes) s += std::string(w.flat ? "flat " : "") + "out " + VecType(w.components, false) + " " + w.name + ";\n";
  s += "void main() {\n  hm_vs_main();\n";
  const Signature* pos = Find(vs.outputs, 0, 0);
  if (pos)
    s += "  vec4 hm_c = " + Resize(pos->glslName, pos->components, pos->isInt, 4, false) + ";\n";
  else if (vs.bodyWritesGlPosition)
    s += "  vec4 hm_c = gl_Position;\n";
  else
    s += "  vec4 hm_c = vec4(0.0, 0.0, 0.0, 1.0);\n";
  for (int i = 0; i < 6 && options.clipPlanes; ++i) {
    char buf[96];
    if (options.clipPlanes & (1 << i))
      std::snprintf(buf, sizeof buf, "  gl_ClipDistance[%d] = dot(hm_c, hm_VsFix[%d]);\n", i, 2 + i);
    else
      std::snprintf(buf, sizeof buf, "  gl_ClipDistance[%d] = 1.0;\n", i);
    s += buf;
  }
  for (const PeerVarying& w : writes) {
    std::string value;
    if (w.usage == kUsageEyeW) {
      value = Resize("hm_c.w", 1, false, w.components, false);
    } else if (const Signature* o = Find(vs.outputs, w.usage, w.usageIndex)) {
      value = Resize(o->glslName, o->components, o->isInt, w.components, false);
      if (w.usage == 10 && ClampsColours(vs.version)) value = "clamp(" + value + ", 0.0, 1.0)";
      if (w.usage == 11) value = "clamp(" + value + ", 0.0, 1.0)";
    } else if (w.usage == 11) {
      // No fog output: the device's fog register reads 0, so vertex fog covers the primitive.
      value = Resize("0.0", 1, false, w.components, false);
    } else {
      value = w.components == 1 ? "0.0" : VecType(w.components, false) + "(0.0)";
    }
    s += "  " + w.name + " = " + value + ";\n";
  }
  const Signature* psize = Find(vs.outputs, 4, 0);
  s += "  gl_PointSize = " + (psize ? Resize(psize->glslName, psize->components, psize->isInt, 1, false) : std::string("hm_VsFix[1].x")) +
       ";\n";
  // Direct3D's y points up the screen, rows are stored top first; pixel centres sit on integer
  // coordinates; GL's clip z runs from -w unless the device selected 0..1.
  s += "  hm_c.y = -hm_c.y;\n"
       "  hm_c.xy += hm_VsFix[0].xy * hm_c.w;\n"
       "  hm_c.z += hm_VsFix[0].z * hm_c.w;\n"
       "  if (hm_VsFix[0].w == 0.0) hm_c.z = hm_c.z * 2.0 - hm_c.w;\n"
       "  gl_Position = hm_c;\n}\n";
  return s;
}

std::string FragmentMain(const Program& ps, const std::vector<PeerVarying>& reads, const FragmentOptions& options) {
  std::string s = "#version " + std::to_string(kGlslVersion) + "\n";
  s += ps.body;
  s += "uniform vec4 hm_PsFix[4];\n";
  for (const PeerVarying& r : reads) s += std::string(r.flat ? "flat " : "") + "in " + VecType(r.components, false) + " " + r.name + ";\n";
  int maxTarget = 0;
  for (const Signature& o : ps.outputs)
    if (o.usage == 10 && o.usageIndex < 4 && o.usageIndex > maxTarget) maxTarget = o.usageIndex;
  for (int i = 0; i <= maxTarget; ++i)
    s += "layout(location = " + std::to_string(i) + ") out vec4 hm_frag" + std::to_string(i) + ";\n";
  s += "void main() {\n";
  const PeerVarying* fog = nullptr;
  const PeerVarying* eyeW = nullptr;
  for (const PeerVarying& r : reads) {
    if (r.usage == 11) fog = &r;
    if (r.usage == kUsageEyeW) eyeW = &r;
  }
  for (const Signature& in : ps.inputs) {
    std::string value;
    if (in.usage == kUsageVPos) {
      value = Resize("gl_FragCoord.xy - vec2(0.5)", 2, false, in.components, in.isInt);
    } else if (in.usage == kUsageVFace) {
      value = Resize("(gl_FrontFacing ? 1.0 : -1.0)", 1, false, in.components, in.isInt);
    } else {
      const PeerVarying* src = nullptr;
      for (const PeerVarying& r : reads)
        if (r.usage == in.usage && r.usageIndex == in.usageIndex) src = &r;
      if (src)
        value = Resize(src->name, src->components, false, in.components, in.isInt);
      if (src && in.usage == 5 && in.usageIndex < 8 && options.projected[in.usageIndex] &&
          ((ps.version >> 8) & 0xFF) < 2 && in.components == 4)
        value = "(" + value + " / (" + value + ")[" + std::to_string(options.projected[in.usageIndex] - 1) + "])";
      if (!src)
        value = in.components == 1 ? (in.isInt ? "0" : "0.0") : VecType(in.components, in.isInt) + "(0)";
    }
    s += "  " + in.glslName + " = " + value + ";\n";
  }
  s += "  hm_ps_main();\n";
  const Signature* c0 = Find(ps.outputs, 10, 0);
  s += "  vec4 hm_col = " + (c0 ? Resize(c0->glslName, c0->components, c0->isInt, 4, false) : std::string("vec4(0.0)")) + ";\n";
  if (options.fogMode && ((ps.version >> 8) & 0xFF) < 3) {
    // Fog blends after pixel shaders of model 2 and below.
    std::string f;
    if (options.fogMode == 1) {
      // Without a FOG varying the factor is 1: nothing to blend.
      if (fog) f = fog->name + (fog->components > 1 ? ".x" : "");
    } else {
      s += std::string("  float hm_d = ") +
           (!options.fogEyeW ? "gl_FragCoord.z" : eyeW ? eyeW->name + (eyeW->components > 1 ? ".x" : "") : "1.0 / gl_FragCoord.w") +
           ";\n";
      if (options.fogMode == 2)
        f = "(hm_PsFix[1].y != hm_PsFix[1].x ? (hm_PsFix[1].y - hm_d) / (hm_PsFix[1].y - hm_PsFix[1].x)"
            " : (hm_d < hm_PsFix[1].x ? 1.0 : 0.0))";
      else if (options.fogMode == 3)
        f = "exp(-hm_PsFix[1].z * hm_d)";
      else
        f = "exp(-(hm_PsFix[1].z * hm_d) * (hm_PsFix[1].z * hm_d))";
    }
    if (!f.empty()) s += "  hm_col.rgb = mix(hm_PsFix[0].rgb, hm_col.rgb, clamp(" + f + ", 0.0, 1.0));\n";
  }
  if (options.alphaFunc && options.alphaFunc != 8) {
    // Direct3D compares the 8-bit alpha with the 8-bit reference; a function it does not know
    // passes nothing.
    static const char* const kCompare[] = {nullptr, "false", "<", "==", "<=", ">", "!=", ">="};
    const char* op = options.alphaFunc < 8 ? kCompare[options.alphaFunc] : "false";
    s += "  float hm_a8 = floor(clamp(hm_col.a, 0.0, 1.0) * 255.0 + 0.5);\n";
    s += std::string("  if (!(") + (op[0] == 'f' ? std::string("false") : std::string("hm_a8 ") + op + " hm_PsFix[2].y") +
         ")) discard;\n";
  }
  s += "  hm_frag0 = hm_col;\n";
  for (int i = 1; i <= maxTarget; ++i) {
    const Signature* o = Find(ps.outputs, 10, static_cast<uint8_t>(i));
    s += "  hm_frag" + std::to_string(i) + " = " +
         (o ? Resize(o->glslName, o->components, o->isInt, 4, false) : std::string("vec4(0.0)")) + ";\n";
  }
  for (int i = 0; i <= maxTarget && options.srgbWrite; ++i) {
    const std::string f = "hm_frag" + std::to_string(i);
    s += "  " + f + ".rgb = " + SrgbEncode(f + ".rgb") + ";\n";
  }
  if (const Signature* d = Find(ps.outputs, 12, 0))
    s += "  gl_FragDepth = " + Resize(d->glslName, d->components, d->isInt, 1, false) + ";\n";
  s += "}\n";
  return s;
}

}  // namespace

std::string SrgbEncode(const std::string& rgb) {
  const std::string c = "clamp(" + rgb + ", 0.0, 1.0)";
  return "mix(1.055 * pow(" + c + ", vec3(1.0 / 2.4)) - 0.055, 12.92 * " + c + ", vec3(lessThanEqual(" + c +
         ", vec3(0.0031308))))";
}

LinkedSources Link(const Program& vs, const Program& ps, const LinkOptions& options) {
  std::vector<PeerVarying> vary;
  for (const Signature& in : ps.inputs) {
    if (in.usage == kUsageVPos || in.usage == kUsageVFace) continue;
    vary.push_back({in.usage, in.usageIndex, "hm_v_" + SemanticName(in.usage, in.usageIndex), 4,
                    options.flat && in.usage == 10});
  }
  bool hasFog = false;
  for (const PeerVarying& v : vary) hasFog |= v.usage == 11;
  if (!hasFog) vary.push_back({11, 0, "hm_v_FOG0", 1, false});
  vary.push_back({kUsageEyeW, 0, "hm_v_EYEW0", 1, false});
  return {VertexMain(vs, vary, options), FragmentMain(ps, vary, options)};
}

std::string LinkVertexForPeer(const Program& vs, const std::vector<PeerVarying>& peer, const LinkOptions& options) {
  return VertexMain(vs, peer, options);
}

std::string LinkFragmentForPeer(const Program& ps, const std::vector<PeerVarying>& peer,
                                const FragmentOptions& options) {
  return FragmentMain(ps, peer, options);
}

}  // namespace d3dshader
