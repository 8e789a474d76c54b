/*
 * Emulates Direct3D 9 fixed-function drawing by writing GLSL 3.30 text from a state key and
 * linking it into a GL program. The key decides which statements appear, while matrices, colours,
 * lights and fog numbers stay in a uniform block, so changing those needs no new shader. The
 * vertex and fragment generators must be given the same key, because they have to agree on the
 * varyings between them. Helpers decode the vertex format, transform flags and stage arguments
 * into the expressions the generators splice in. The final step compiles, links and assigns the
 * block and sampler bindings.
 */
#include "D3D9/D3D9FixedFunction.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "D3D9/D3D9Impl.h"
#include "D3DShader/ShaderProgram.h"

namespace d3d9impl {
namespace {

// Both shaders embed this text, and the buffer bound to it must follow the same order. With just
// mat4 and vec4 members, std140 adds no padding: four matrices put texMatrix at byte 256, and its
// eight matrices put matDiffuse at byte 768.
const char kBlock[] = R"(layout(std140) uniform FFBlock {
  mat4 wvp;
  mat4 worldView;
  mat4 world;
  mat4 normalMatrix;
  mat4 texMatrix[8];
  vec4 matDiffuse, matAmbient, matSpecular, matEmissive;
  vec4 matPower;
  vec4 ambient;
  vec4 lightDiffuse[8];
  vec4 lightSpecular[8];
  vec4 lightAmbient[8];
  vec4 lightPosition[8];
  vec4 lightDirection[8];
  vec4 lightAttenuation[8];
  vec4 lightSpot[8];
  vec4 fogColor;
  vec4 fogParams;
  vec4 textureFactor;
  vec4 stageConstant[8];
  vec4 alphaRef;
  vec4 clipPlane[6];
  vec4 screen;
  vec4 depth;
  vec4 pixelOffset;
};
)";

// Linear table fog of the distance fd; with FOGSTART equal to FOGEND the fog steps there.
const char kLinearFog[] = "(fogParams.w != 0.0 ? (fogParams.y - fd) * fogParams.w : (fd < fogParams.x ? 1.0 : 0.0))";

struct Fvf {
  DWORD position = 0;
  bool normal = false, psize = false, diffuse = false, specular = false;
  UINT texCount = 0;
  // Floats per coordinate set. Decode fills all eight entries, so an entry counts for something
  // only when its index is below texCount.
  UINT texSize[8] = {};
  UINT blendWeights = 0;
};

// Splits a vertex format code into its parts. The set sizes are two-bit fields from bit 16 upward,
// and their codes are not the sizes themselves: zero bits mean two floats, which is why that is
// the default case.
Fvf Decode(DWORD fvf) {
  Fvf f;
  f.position = fvf & D3DFVF_POSITION_MASK;
  f.normal = (fvf & D3DFVF_NORMAL) != 0;
  f.psize = (fvf & D3DFVF_PSIZE) != 0;
  f.diffuse = (fvf & D3DFVF_DIFFUSE) != 0;
  f.specular = (fvf & D3DFVF_SPECULAR) != 0;
  f.texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field can hold more than 8. The cap keeps indexes inside texSize and keeps the
  // texture attributes from reaching location 12, which holds the point size.
  if (f.texCount > 8) f.texCount = 8;
  for (UINT i = 0; i < 8; ++i) {
    switch ((fvf >> (16 + i * 2)) & 3) {
      case D3DFVF_TEXTUREFORMAT1: f.texSize[i] = 1; break;
      case D3DFVF_TEXTUREFORMAT3: f.texSize[i] = 3; break;
      case D3DFVF_TEXTUREFORMAT4: f.texSize[i] = 4; break;
      default: f.texSize[i] = 2; break;
    }
  }
  return f;
}

// Formats one piece of shader or log text. Anything past 1023 characters is cut off without an
// error, so long text has to be built from several calls or by appending strings.
std::string Str(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Str(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Material colour source: vertex colour when asked for and present, else the material.
std::string Source(const FFKey& k, const Fvf& f, uint8_t src, const char* material) {
  if (k.colorVertex) {
    if (src == D3DMCS_COLOR1 && f.diffuse) return "aDiffuse";
    if (src == D3DMCS_COLOR2 && f.specular) return "aSpecular";
  }
  return material;
}

}  // namespace

// Replaces flags that name no usable transform with a projected one sized by the coordinate set. A
// bare PROJECTED flag with three coordinates becomes COUNT3 | PROJECTED; a count of 5 with two
// coordinates becomes COUNT4 | PROJECTED. Zero is valid and comes back unchanged.
DWORD DrawnTransformFlags(DWORD flags, UINT coordSize) {
  const bool invalid = (flags & ~(7u | D3DTTFF_PROJECTED)) || (flags & 7) > 4;
  if (invalid || flags == D3DTTFF_PROJECTED)
    return (coordSize == 3 ? D3DTTFF_COUNT3 : D3DTTFF_COUNT4) | D3DTTFF_PROJECTED;
  return flags;
}

// Packs the flags into a byte: the count in the low three bits and projection in 0x80, since
// D3DTTFF_PROJECTED (0x100) would not fit. COUNT3 | PROJECTED becomes 0x83, which both generators
// take apart again.
uint8_t TransformKey(DWORD flags, UINT coordSize) {
  flags = DrawnTransformFlags(flags, coordSize);
  return static_cast<uint8_t>((flags & 7) | ((flags & D3DTTFF_PROJECTED) ? 0x80 : 0));
}

UINT CoordinateSize(DWORD fvf, DWORD texCoordIndex) {
  const Fvf f = Decode(fvf);
  const UINT index = texCoordIndex & 7;
  // Bits above the low 16 select generated coordinates, which have four components whatever the
  // vertex holds. A set the vertex lacks also counts as four.
  if ((texCoordIndex >> 16) || index >= f.texCount) return 4;
  return f.texSize[index];
}

std::string DescribeKey(const FFKey& k) {
  std::string s = Str("fvf 0x%x%s lighting %u fog %u/%u/%u range %u alpha func %u clip 0x%x flat %u stages %u", k.fvf,
                      k.pretransformed ? " (pre-transformed)" : "", k.lighting, k.fogEnable, k.fogVertexMode,
                      k.fogTableMode, k.rangeFog, k.alphaFunc, k.clipPlanes, k.flatShade, k.stageCount);
  // Stages are formatted one by one, so the text for many stages does not have to fit in the fixed
  // buffer of Str.
  for (UINT i = 0; i < k.stageCount; ++i) {
    const FFStageKey& st = k.stages[i];
    s += Str("; %u: color %u(%u,%u,%u) alpha %u(%u,%u,%u) result %u tex %u coord %u gen %u transform 0x%x", i,
             st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2, st.alphaOp, st.alphaArg0, st.alphaArg1,
             st.alphaArg2, st.resultArg, st.texType, st.coordIndex, st.coordGen, st.transform);
  }
  return s;
}

std::string GenerateFFVertexShader(const FFKey& k) {
  Fvf f = Decode(k.fvf);
  std::string s = "#version 330 core\n";
  s += kBlock;
  s += "layout(location = 0) in vec4 aPos;\n";
  if (f.normal) s += "layout(location = 1) in vec3 aNormal;\n";
  if (f.diffuse) s += "layout(location = 2) in vec4 aDiffuse;\n";
  if (f.specular) s += "layout(location = 3) in vec4 aSpecular;\n";
  // Texture sets take locations 4 to 11, between the specular colour at 3 and the point size at
  // 12. The vertex attribute setup must use the same numbers.
  for (UINT i = 0; i < f.texCount; ++i) s += Str("layout(location = %u) in vec4 aTex%u;\n", 4 + i, i);
  if (f.psize) s += "layout(location = 12) in float aPSize;\n";
  for (UINT i = 0; i < k.passCount; ++i)
    s += Str("layout(location = %u) in vec4 aPass%u;\nout vec4 vPass%u;\n", k.passLocation[i], i, i);
  // The fragment generator makes the same choice from the same key; the two declarations must
  // carry matching interpolation qualifiers for the program to link.
  const char* flat = k.flatShade ? "flat " : "";
  s += Str("%sout vec4 vDiffuse;\n%sout vec4 vSpecular;\n", flat, flat);
  for (UINT i = 0; i < k.stageCount; ++i)
    if (k.stages[i].texType) s += Str("out vec4 vTex%u;\n", i);
  s += "out float vFog;\nout float vEyeW;\n";
  if (k.clipPlanes && !k.pretransformed) s += "out float gl_ClipDistance[6];\n";
  s += "void main() {\n";
  // These defaults give the coordinate generation below something defined to read when the vertex
  // has no normal or is already transformed.
  s += "  vec3 N = vec3(0.0);\n  vec4 eye = vec4(0.0, 0.0, 0.0, 1.0);\n";
  // aPos.w holds the reciprocal of w, so 0.5 gives w = 2, and zero falls back to 1. Multiplying
  // the position by w is undone by GL's own divide, which leaves the screen position intact but
  // lets colours and coordinates interpolate with perspective.
  if (k.pretransformed) {
    // Screen-space vertices: pixel centres sit on integer coordinates; GL's on half-integers.
    s += "  float w = aPos.w != 0.0 ? 1.0 / aPos.w : 1.0;\n"
         "  vec2 ndc = vec2((aPos.x - screen.z) * screen.x - 1.0, (aPos.y - screen.w) * screen.y - 1.0);\n"
         // z is the depth value itself: the viewport's depth range does not apply (the
         // device draws these with the full range), except that without clipping z is
         // clamped to it (drawn through the range, onto which depth.xy map z).
         "  float z = (aPos.z - depth.x) * depth.y;\n"
         "  if (depth.w == 0.0) z = z * 2.0 - 1.0;\n"
         "  gl_Position = vec4(ndc * w, z * w, w);\n"
         "  vEyeW = w;\n";
  } else {
    if (f.position == D3DFVF_XYZW)
      s += "  vec4 p = aPos;\n";
    else
      s += "  vec4 p = vec4(aPos.xyz, 1.0);\n";
    // The eye-space position feeds lighting, fog and generated coordinates. The offsets added to c
    // further down are scaled by c.w, so after the perspective divide they shift every vertex by
    // the same amount.
    s += "  vec4 c = wvp * p;\n"
         "  eye = worldView * p;\n"
         "  vEyeW = c.w;\n";
    if (f.normal) {
      s += "  N = mat3(normalMatrix) * aNormal;\n";
      // A zero normal is left alone because normalizing it would divide by zero and spread
      // undefined values through the lighting.
      if (k.normalizeNormals) s += "  N = N == vec3(0.0) ? N : normalize(N);\n";
    }
    if (k.clipPlanes) {
      s += "  vec4 wp = world * p;\n";
      // All six distances are written because the array is declared with six entries. A disabled
      // plane gets the constant 1.0, which is positive and therefore clips nothing.
      for (int i = 0; i < 6; ++i)
        if (k.clipPlanes & (1 << i))
          s += Str("  gl_ClipDistance[%d] = dot(wp, clipPlane[%d]);\n", i, i);
        else
          s += Str("  gl_ClipDistance[%d] = 1.0;\n", i);
    }
    // Direct3D's viewport maps NDC y up to rows down; rows are stored top first in GL.
    s += "  c.y = -c.y;\n"
         "  c.xy += pixelOffset.xy * c.w;\n"
         "  c.z += depth.z * c.w;\n"
         "  if (depth.w == 0.0) c.z = c.z * 2.0 - c.w;\n"
         "  gl_Position = c;\n";
  }
  // Colours.
  std::string vd = f.diffuse ? "aDiffuse" : "vec4(1.0)";
  // A vertex without specular gets zero alpha as well as black. When fog takes its factor from
  // that alpha, the result is 0, meaning full fog colour.
  std::string vs = f.specular ? "aSpecular" : "vec4(0.0)";
  // Lighting needs an eye-space position and normal, which pre-transformed vertices do not have,
  // so those use their vertex colours even with lighting on.
  if (k.lighting && !k.pretransformed) {
    std::string cd = Source(k, f, k.diffuseSrc, "matDiffuse");
    std::string ca = Source(k, f, k.ambientSrc, "matAmbient");
    std::string cs = Source(k, f, k.specularSrc, "matSpecular");
    std::string ce = Source(k, f, k.emissiveSrc, "matEmissive");
    s += "  vec3 accAmbient = vec3(0.0), accDiffuse = vec3(0.0), accSpecular = vec3(0.0);\n";
    // Code is emitted just for the slots whose type is set, so the light types are part of the
    // shader's shape while their colours and positions are not. The braces around each light let
    // the names L, att and f repeat.
    for (int i = 0; i < 8; ++i) {
      if (!k.lightTypes[i]) continue;
      s += "  {\n    vec3 L; float att = 1.0; float spot = 1.0;\n";
      if (k.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
        s += Str("    L = -lightDirection[%d].xyz;\n", i);
      } else {
        // Point and spot lights fade with distance: A.x, A.y and A.z are the constant, linear and
        // quadratic terms and A.w is the range. With terms 1, 0.1 and 0 at distance 10, den is 2
        // and att is 0.5. Beyond the range the light gives nothing, and a denominator that is not
        // positive leaves it at full strength.
        s += Str("    vec3 d = lightPosition[%d].xyz - eye.xyz;\n"
                 "    float dist = length(d);\n"
                 "    L = dist > 0.0 ? d / dist : vec3(0.0);\n"
                 "    vec4 A = lightAttenuation[%d];\n"
                 "    float den = A.x + A.y * dist + A.z * dist * dist;\n"
                 "    att = dist > A.w ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n",
                 i, i);
        // rho is the cosine of the angle off the light's axis, so larger means closer to the
        // centre. S.x bounds the full-strength cone and S.y the outer edge. With S = (0.9, 0.7, 1)
        // and rho 0.8, spot is 0.1 / 0.2 = 0.5. The max keeps the divisor from reaching zero.
        if (k.lightTypes[i] == D3DLIGHT_SPOT)
          s += Str("    float rho = dot(-L, lightDirection[%d].xyz);\n"
                   "    vec4 S = lightSpot[%d];\n"
                   "    if (rho > S.x) spot = 1.0;\n"
                   "    else if (rho <= S.y) spot = 0.0;\n"
                   "    else spot = pow((rho - S.y) / max(S.x - S.y, 1e-6), S.z);\n",
                   i, i);
      }
      // Ambient light is added even to surfaces facing away. The NdotL block stays open past this
      // text so that the specular term falls inside it; the closing braces come after the specular
      // branch.
      s += Str("    float f = att * spot;\n"
               "    accAmbient += lightAmbient[%d].rgb * f;\n"
               "    float NdotL = dot(N, L);\n"
               "    if (NdotL > 0.0) {\n"
               "      accDiffuse += lightDiffuse[%d].rgb * NdotL * f;\n",
               i, i);
      if (k.specularEnable) {
        // The local viewer uses the direction from the vertex to the eye at the origin. Otherwise
        // the viewer is taken as infinitely far along negative z, which gives the same direction
        // for all vertices.
        s += k.localViewer ? "      vec3 H = normalize(normalize(-eye.xyz) + L);\n"
                           : "      vec3 H = normalize(vec3(0.0, 0.0, -1.0) + L);\n";
        // The test before pow avoids raising zero to a zero power, which GLSL leaves undefined.
        s += Str("      float NdotH = max(dot(N, H), 0.0);\n"
                 "      if (NdotH > 0.0) accSpecular += lightSpecular[%d].rgb * pow(NdotH, matPower.x) * f;\n",
                 i);
      }
      s += "    }\n  }\n";
    }
    s += Str("  vec4 Cd = %s;\n  vec4 Ca = %s;\n  vec4 Cs = %s;\n  vec4 Ce = %s;\n", cd.c_str(), ca.c_str(),
             cs.c_str(), ce.c_str());
    // Lights change just the colour: alpha comes from the diffuse source. The sum is clamped once
    // at the end, so several lights may pass 1.0 together before the limit applies.
    s += "  vDiffuse = vec4(clamp(Ce.rgb + Ca.rgb * (ambient.rgb + accAmbient) + Cd.rgb * accDiffuse, 0.0, 1.0),"
         " clamp(Cd.a, 0.0, 1.0));\n";
    // Alpha is the vertex's own specular alpha, not a lighting result, because the fog code may
    // use it as the fog factor.
    s += "  vSpecular = vec4(clamp(Cs.rgb * accSpecular, 0.0, 1.0), " + vs + ".a);\n";
  } else {
    s += "  vDiffuse = " + vd + ";\n  vSpecular = " + vs + ";\n";
  }
  // Vertex fog factor.
  if (k.fogEnable && k.fogTableMode == D3DFOG_NONE) {
    // Reached when table fog is off. The vertex formula needs an eye-space distance, so
    // pre-transformed vertices take the other branch and bring their own factor.
    if (k.fogVertexMode != D3DFOG_NONE && !k.pretransformed) {
      // Left unclamped: the caps claim no per-vertex clamp, so a factor past 0..1 at a vertex
      // moves the interpolated one (the pixel side clamps).
      s += k.rangeFog ? "  float fd = length(eye.xyz);\n" : "  float fd = abs(eye.z);\n";
      // A factor of 1 means no fog and 0 full fog. For linear fog with fogParams.y = 20 and
      // fogParams.w = 0.1, a distance of 15 gives 0.5.
      switch (k.fogVertexMode) {
        // With FOGSTART equal to FOGEND vertex fog covers everything (table fog steps there).
        case D3DFOG_LINEAR: s += "  vFog = fogParams.w != 0.0 ? (fogParams.y - fd) * fogParams.w : 0.0;\n"; break;
        case D3DFOG_EXP: s += "  vFog = exp(-fd * fogParams.z);\n"; break;
        default: s += "  vFog = exp(-(fd * fogParams.z) * (fd * fogParams.z));\n"; break;
      }
    } else {
      // Without a fog formula the factor comes with the vertex, in the specular alpha.
      s += "  vFog = " + vs + ".a;\n";
    }
  } else {
    // Fog is off or computed per pixel from a table, but the output is declared regardless and
    // needs a value.
    s += "  vFog = 1.0;\n";
  }
  // Texture coordinates per stage.
  for (UINT i = 0; i < k.stageCount; ++i) {
    const FFStageKey& st = k.stages[i];
    if (!st.texType) continue;
    std::string t;
    switch (st.coordGen) {
      case 1: t = "vec4(N, 1.0)"; break;
      case 2: t = "vec4(eye.xyz, 1.0)"; break;
      case 3:
      // The view direction is mirrored about the normal in eye space. reflect needs a unit normal,
      // and the earlier normalization is optional, so it is done again here. Mode 4 uses the same
      // vector for its sphere lookup.
      case 4: t = "vec4(reflect(normalize(eye.xyz), N == vec3(0.0) ? N : normalize(N)), 1.0)"; break;
      default:
        if (st.coordIndex < f.texCount) {
          UINT n = f.texSize[st.coordIndex];
          // Missing components through a matrix: 1 in the first, 0 after, so a 2D transform
          // translates by its third row. A coordinate projected by its fourth, or not
          // transformed at all, takes the declaration's defaults (0, 0, 1).
          const bool defaults = st.transform == (0x80 | 4) || !(st.transform & 7);
          // A two-float set becomes (x, y, 0, 1) when untransformed but (x, y, 1, 0) under a
          // two-component transform. The second form lets the matrix's third row act as the
          // translation.
          if (defaults && n < 4) t = Str("vec4(aTex%u.x%s, %s1.0)", st.coordIndex, n > 1 ? (n > 2 ? "yz" : "y") : "",
                                         n == 1 ? "0.0, 0.0, " : n == 2 ? "0.0, " : "");
          else if (n == 1) t = Str("vec4(aTex%u.x, 1.0, 0.0, 0.0)", st.coordIndex);
          else if (n == 2) t = Str("vec4(aTex%u.xy, 1.0, 0.0)", st.coordIndex);
          else if (n == 3) t = Str("vec4(aTex%u.xyz, 1.0)", st.coordIndex);
          else t = Str("aTex%u", st.coordIndex);
        } else {
          // A set the vertex lacks: a pre-transformed vertex gives nothing, so all four are 0.
          t = k.pretransformed ? "vec4(0.0)" : "vec4(0.0, 0.0, 0.0, 1.0)";
        }
    }
    // Maps the reflection vector to a point in a sphere map. For r = (0, 0, 1), m is 2 * sqrt(4) =
    // 4 and the result is the centre, (0.5, 0.5).
    if (st.coordGen == 4) {
      s += Str("  { vec4 r = %s; float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));\n"
               "    vTex%u = vec4(r.x / m + 0.5, -r.y / m + 0.5, 0.0, 1.0); }\n",
               t.c_str(), i);
    } else {
      s += Str("  vTex%u = %s;\n", i, t.c_str());
    }
    // Applied after generation, so the matrix affects generated coordinates too. The count merely
    // switches the matrix on here; the fragment shader uses it to choose the divisor.
    if (st.transform & 7) s += Str("  vTex%u = texMatrix[%u] * vTex%u;\n", i, i, i);
  }
  if (k.pointSize) s += f.psize ? "  gl_PointSize = aPSize;\n" : "  gl_PointSize = matPower.y;\n";
  for (UINT i = 0; i < k.passCount; ++i) s += Str("  vPass%u = aPass%u;\n", i, i);
  s += "}\n";
  return s;
}

namespace {

std::string Arg(uint8_t arg, UINT stage, bool alphaOnly) {
  std::string v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = "diffuse"; break;
    case D3DTA_CURRENT: v = "current"; break;
    case D3DTA_TEXTURE: v = Str("tex%u", stage); break;
    case D3DTA_TFACTOR: v = "textureFactor"; break;
    case D3DTA_SPECULAR: v = "specular"; break;
    case D3DTA_TEMP: v = "temp"; break;
    case D3DTA_CONSTANT: v = Str("stageConstant[%u]", stage); break;
    default: v = "current"; break;
  }
  // Replication comes before the complement, so both flags on a texture give one minus its alpha
  // in all channels. For the alpha operation replication changes nothing, as just .a is read from
  // the result.
  if ((arg & D3DTA_ALPHAREPLICATE) && !alphaOnly) v = v + ".aaaa";
  if (arg & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
  return v;
}

// One stage operation on vec4 arguments (x0 = arg0, x1 = arg1, x2 = arg2).
std::string Op(uint8_t op, UINT stage) {
  // One expression serves colour and alpha: the caller takes .rgb or .a from it and clamps the
  // result. It may read x0 to x2, diffuse, current, textureFactor or the stage's texture, so all
  // must be declared before it is spliced in.
  switch (op) {
    case D3DTOP_SELECTARG1: return "x1";
    case D3DTOP_SELECTARG2: return "x2";
    case D3DTOP_MODULATE: return "x1 * x2";
    case D3DTOP_MODULATE2X: return "x1 * x2 * 2.0";
    case D3DTOP_MODULATE4X: return "x1 * x2 * 4.0";
    case D3DTOP_ADD: return "x1 + x2";
    case D3DTOP_ADDSIGNED: return "x1 + x2 - 0.5";
    case D3DTOP_ADDSIGNED2X: return "(x1 + x2 - 0.5) * 2.0";
    case D3DTOP_SUBTRACT: return "x1 - x2";
    case D3DTOP_ADDSMOOTH: return "x1 + x2 - x1 * x2";
    // mix returns its second argument at weight 1, so x2 comes first here and in the other blends:
    // full alpha selects the first stage argument.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(x2, x1, diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return Str("mix(x2, x1, tex%u.a)", stage);
    case D3DTOP_BLENDFACTORALPHA: return "mix(x2, x1, textureFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return Str("x1 + x2 * (1.0 - tex%u.a)", stage);
    case D3DTOP_BLENDCURRENTALPHA: return "mix(x2, x1, current.a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return "x1 + x1.a * x2";
    case D3DTOP_MODULATECOLOR_ADDALPHA: return "x1 * x2 + x1.a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "x1 + (1.0 - x1.a) * x2";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return "(vec4(1.0) - x1) * x2 + x1.a";
    // Arguments are shifted from 0..1 to signed values around zero; the factor 4 restores the
    // scale. Two vectors of (1, 0.5, 0.5) give 4 * 0.25 = 1.
    case D3DTOP_DOTPRODUCT3: return "vec4(4.0 * dot(x1.rgb - 0.5, x2.rgb - 0.5))";
    case D3DTOP_MULTIPLYADD: return "x0 + x1 * x2";
    case D3DTOP_LERP: return "mix(x2, x1, x0)";
    default: return "x1";  // PREMODULATE and bump mapping: not emulated, the first argument passes
  }
}

// Whether an operation reads its first/second/third argument (ARG1, ARG2, ARG0) or the stage's
// texture alpha.
bool ReadsTexture(uint8_t op, uint8_t arg0, uint8_t arg1, uint8_t arg2) {
  // Masking drops the complement and replicate flags, so a modified texture argument still counts
  // as a read.
  auto tex = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  switch (op) {
    case D3DTOP_SELECTARG1: return tex(arg1);
    case D3DTOP_SELECTARG2: return tex(arg2);
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDTEXTUREALPHAPM: return true;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP: return tex(arg0) || tex(arg1) || tex(arg2);
    default: return tex(arg1) || tex(arg2);
  }
}

}  // namespace

// The order matters: texture stages, specular, fog, alpha test, then sRGB encoding. Fog therefore
// blends unencoded colours and leaves the alpha under test unchanged.
std::string GenerateFFFragmentShader(const FFKey& k) {
  std::string s = "#version 330 core\n";
  s += kBlock;
  const char* flat = k.flatShade ? "flat " : "";
  s += Str("%sin vec4 vDiffuse;\n%sin vec4 vSpecular;\n", flat, flat);
  for (UINT i = 0; i < k.stageCount; ++i) {
    if (k.stages[i].texType == 1) s += Str("in vec4 vTex%u;\nuniform sampler2D uTex%u;\n", i, i);
    if (k.stages[i].texType == 2) s += Str("in vec4 vTex%u;\nuniform samplerCube uTex%u;\n", i, i);
  }
  s += "in float vFog;\nin float vEyeW;\nout vec4 fragColor;\n";
  s += "void main() {\n"
       "  vec4 diffuse = vDiffuse;\n  vec4 specular = vSpecular;\n"
       "  vec4 current = diffuse;\n  vec4 temp = vec4(0.0);\n";
  for (UINT i = 0; i < k.stageCount; ++i) {
    const FFStageKey& st = k.stages[i];
    if (st.texType) {
      UINT count = st.transform & 7;
      // Projection divides by the last component the count covers. Key 0x83 has count 3, so the
      // coordinates are divided by vTex[2]. A count below 2 is drawn without the divide.
      bool projected = (st.transform & 0x80) && count >= 2;
      std::string c = Str("vTex%u", i);
      if (st.texType == 2) {
        s += Str("  vec4 tex%u = texture(uTex%u, %s.xyz%s);\n", i, i, c.c_str(),
                 projected ? Str(" / %s[%u]", c.c_str(), count - 1).c_str() : "");
      } else {
        s += Str("  vec4 tex%u = texture(uTex%u, %s.xy%s);\n", i, i, c.c_str(),
                 projected ? Str(" / %s[%u]", c.c_str(), count - 1).c_str() : "");
      }
    } else {
      // Gives the name a value so that expressions mentioning this stage's texture still compile.
      s += Str("  vec4 tex%u = vec4(1.0);\n", i);
    }
    // An operation on the texture of a stage without one passes the current value through, as
    // the device does: untextured draws keep their colour and alpha.
    const bool colorPass = !st.texType && ReadsTexture(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2);
    // A disabled alpha operation must not be judged by its leftover arguments. If it were, a
    // texture argument there would override the alpha that a dot product writes.
    const bool alphaPass = !st.texType && st.alphaOp != D3DTOP_DISABLE &&
                           ReadsTexture(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2);
    s += "  {\n";
    s += "    vec4 x0 = " + Arg(st.colorArg0, i, false) + ";\n";
    s += "    vec4 x1 = " + Arg(st.colorArg1, i, false) + ";\n";
    s += "    vec4 x2 = " + Arg(st.colorArg2, i, false) + ";\n";
    if (colorPass)
      s += "    vec3 rc = current.rgb;\n";
    else
      s += "    vec3 rc = clamp((" + Op(st.colorOp, i) + ").rgb, 0.0, 1.0);\n";
    if (alphaPass) {
      s += "    float ra = current.a;\n";
    } else if (st.colorOp == D3DTOP_DOTPRODUCT3 && !colorPass) {
      // The dot product fills all four channels, so its clamped red becomes alpha and the stage's
      // alpha operation is ignored.
      s += "    float ra = rc.r;\n";
    } else if (st.alphaOp == D3DTOP_DISABLE) {
      s += "    float ra = current.a;\n";
    } else {
      // The argument variables are reused, which works because rc is already computed. current has
      // not been overwritten yet, so the alpha arguments see the previous stage's result.
      s += "    x0 = " + Arg(st.alphaArg0, i, true) + ";\n";
      s += "    x1 = " + Arg(st.alphaArg1, i, true) + ";\n";
      s += "    x2 = " + Arg(st.alphaArg2, i, true) + ";\n";
      s += "    float ra = clamp((" + Op(st.alphaOp, i) + ").a, 0.0, 1.0);\n";
    }
    // Writing to temp leaves current as it was, so a later stage can combine the two.
    s += st.resultArg == D3DTA_TEMP ? "    temp = vec4(rc, ra);\n" : "    current = vec4(rc, ra);\n";
    s += "  }\n";
  }
  if (k.specularEnable) s += "  current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
  if (k.fogEnable) {
    if (k.fogTableMode != D3DFOG_NONE) {
      // Both choices are named fd because the shared linear fog expression refers to that name.
      s += k.tableFogW ? "  float fd = vEyeW;\n" : "  float fd = gl_FragCoord.z;\n";
      switch (k.fogTableMode) {
        case D3DFOG_LINEAR: s += "  float fog = " + std::string(kLinearFog) + ";\n"; break;
        case D3DFOG_EXP: s += "  float fog = exp(-fd * fogParams.z);\n"; break;
        default: s += "  float fog = exp(-(fd * fogParams.z) * (fd * fogParams.z));\n"; break;
      }
    } else {
      s += "  float fog = vFog;\n";
    }
    s += "  current.rgb = mix(fogColor.rgb, current.rgb, clamp(fog, 0.0, 1.0));\n";
  }
  // Zero means no alpha test. Alpha 0.5 becomes floor(127.5 + 0.5) = 128, so alphaRef.x must be on
  // the 0 to 255 scale.
  if (k.alphaFunc) {
    // Direct3D compares the 8-bit alpha with the 8-bit reference.
    s += "  float a8 = floor(clamp(current.a, 0.0, 1.0) * 255.0 + 0.5);\n  bool pass;\n";
    switch (k.alphaFunc) {
      case D3DCMP_NEVER: s += "  pass = false;\n"; break;
      case D3DCMP_LESS: s += "  pass = a8 < alphaRef.x;\n"; break;
      case D3DCMP_EQUAL: s += "  pass = a8 == alphaRef.x;\n"; break;
      case D3DCMP_LESSEQUAL: s += "  pass = a8 <= alphaRef.x;\n"; break;
      case D3DCMP_GREATER: s += "  pass = a8 > alphaRef.x;\n"; break;
      case D3DCMP_NOTEQUAL: s += "  pass = a8 != alphaRef.x;\n"; break;
      case D3DCMP_GREATEREQUAL: s += "  pass = a8 >= alphaRef.x;\n"; break;
      default: s += "  pass = true;\n"; break;
    }
    s += "  if (!pass) discard;\n";
  }
  if (k.srgbWrite) s += "  current.rgb = " + d3dshader::SrgbEncode("current.rgb") + ";\n";
  s += "  fragColor = current;\n}\n";
  return s;
}

namespace {

// Returns a shader the caller must delete, or 0 after logging the driver's message and deleting
// the failed object.
GLuint Compile(GLenum type, const std::string& src, const char* what) {
  GLuint sh = glCreateShader(type);
  const char* p = src.c_str();
  glShaderSource(sh, 1, &p, nullptr);
  glCompileShader(sh);
  GLint ok = 0;
  glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[4096];
    glGetShaderInfoLog(sh, sizeof log, nullptr, log);
    Log("%s: %s shader failed to compile: %s", what, type == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
    glDeleteShader(sh);
    return 0;
  }
  return sh;
}

}  // namespace

// Returns a linked program owned by the caller, or 0 on failure. Both shaders are compiled before
// either is checked, so errors in both reach the log in one run.
GLuint BuildProgram(const std::string& vs, const std::string& fs, const char* what) {
  GLuint v = Compile(GL_VERTEX_SHADER, vs, what);
  GLuint f = Compile(GL_FRAGMENT_SHADER, fs, what);
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  // Output locations take effect at link time, so this has to come before glLinkProgram.
  glBindFragDataLocation(p, 0, "fragColor");
  glLinkProgram(p);
  // Attached shaders are just marked for deletion here; GL frees them when the program goes away,
  // so later paths need no shader cleanup.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[4096];
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    Log("%s: program failed to link: %s", what, log);
    glDeleteProgram(p);
    return 0;
  }
  GLuint block = glGetUniformBlockIndex(p, "FFBlock");
  // The uniform buffer must be bound to binding point 0. Sources without the block are accepted
  // and skip this.
  if (block != GL_INVALID_INDEX) glUniformBlockBinding(p, block, 0);
  // glUniform1i writes to the current program, so it must be bound first. It stays bound on
  // return, replacing whatever program the caller had in use.
  glUseProgram(p);
  for (int i = 0; i < 8; ++i) {
    char name[16];
    snprintf(name, sizeof name, "uTex%d", i);
    GLint loc = glGetUniformLocation(p, name);
    // Sampler i reads texture unit i, matching the stage number. Samplers that are absent or
    // unused have location -1 and are skipped.
    if (loc >= 0) glUniform1i(loc, i);
  }
  return p;
}

}  // namespace d3d9impl
