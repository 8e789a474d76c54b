// The fixed-function pipeline as generated GLSL: a key of the states that change the program's
// code, the uniform block of the values that don't, and the program cache.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Gl.h"

namespace d3d9impl {

// Vertex attribute locations shared by the fixed-function programs and, later, the vertex
// declarations of the programmable path (position 0, normal 1, colours 2-3, texcoords 4-11).
enum AttribLocation : GLuint {
  kAttrPosition = 0,
  kAttrNormal = 1,
  kAttrDiffuse = 2,
  kAttrSpecular = 3,
  kAttrTexCoord0 = 4,
  kAttrPointSize = 12,
  kAttrCount = 16
};

// Pre-transformed declarations carry elements the fixed-function side has no use for (blend
// weights and indices, normals, tangents, binormals, fog, depth); a pixel program reads them as
// given, through the attribute locations the declaration's other elements leave free.
constexpr int kPassThroughCount = 8;
// Where the fixed-function programs read an element (AttribLocation), or -1.
int FixedFunctionLocation(BYTE usage, BYTE index);
inline bool PassesThrough(BYTE usage) {
  return usage == D3DDECLUSAGE_BLENDWEIGHT || usage == D3DDECLUSAGE_BLENDINDICES || usage == D3DDECLUSAGE_NORMAL ||
         usage == D3DDECLUSAGE_TANGENT || usage == D3DDECLUSAGE_BINORMAL || usage == D3DDECLUSAGE_FOG ||
         usage == D3DDECLUSAGE_DEPTH;
}

struct FFStageKey {
  uint8_t colorOp, colorArg0, colorArg1, colorArg2;
  uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
  uint8_t resultArg;
  uint8_t texType;     // 0 none bound, 1 2D, 2 cube
  uint8_t coordIndex;  // texture coordinate set
  uint8_t coordGen;    // D3DTSS_TCI_* >> 16
  uint8_t transform;   // D3DTTFF count (0-4) | 0x80 projected
  uint8_t pad[3];
};

// Everything that changes the generated code. Zero-filled before use, compared bytewise.
struct FFKey {
  uint32_t fvf;
  uint8_t pretransformed;
  uint8_t lighting;
  uint8_t lightTypes[8];  // 0 off, else D3DLIGHTTYPE
  uint8_t localViewer, normalizeNormals, specularEnable, colorVertex;
  uint8_t diffuseSrc, ambientSrc, specularSrc, emissiveSrc;
  uint8_t fogEnable, fogVertexMode, fogTableMode, rangeFog;
  uint8_t tableFogW;     // pixel fog on eye depth (perspective projection) rather than z
  uint8_t alphaFunc;     // 0 = alpha test off
  uint8_t clipPlanes;    // D3DRS_CLIPPLANEENABLE bits 0-5
  uint8_t flatShade;
  uint8_t pointSize;     // vertex carries D3DFVF_PSIZE or points drawn
  uint8_t stageCount;    // stages before the first COLOROP DISABLE
  uint8_t passCount;     // pre-transformed elements passed through
  uint8_t srgbWrite;     // colours leave sRGB-encoded (D3DRS_SRGBWRITEENABLE on a target that takes it)
  uint8_t passUsage[kPassThroughCount], passIndex[kPassThroughCount], passLocation[kPassThroughCount];
  FFStageKey stages[8];

  bool operator==(const FFKey& o) const { return std::memcmp(this, &o, sizeof(FFKey)) == 0; }
};

struct FFKeyHash {
  size_t operator()(const FFKey& k) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&k);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof(FFKey); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

// The uniform block (std140; every member a vec4 or mat4). Matrices are Direct3D's row-major
// memory uploaded as is, so GLSL reads them transposed and multiplies M * v.
struct FFConstants {
  float wvp[16];
  float worldView[16];
  float world[16];
  float normalMatrix[16];
  float texMatrix[8][16];
  float matDiffuse[4], matAmbient[4], matSpecular[4], matEmissive[4];
  float matPower[4];
  float ambient[4];
  float lightDiffuse[8][4];
  float lightSpecular[8][4];
  float lightAmbient[8][4];
  float lightPosition[8][4];   // view space
  float lightDirection[8][4];  // view space, normalised, pointing from the light
  float lightAttenuation[8][4];  // a0, a1, a2, range
  float lightSpot[8][4];         // cos(theta/2), cos(phi/2), falloff
  float fogColor[4];
  float fogParams[4];  // start, end, density, 1/(end-start)
  float textureFactor[4];
  float stageConstant[8][4];
  float alphaRef[4];
  float clipPlane[6][4];
  float screen[4];       // pre-transformed: 2/vpWidth, 2/vpHeight, vpX - offset, vpY - offset
  float depth[4];        // pre-transformed z to the range (MinZ, 1/(MaxZ-MinZ) without clipping, else 0, 1);
                         // depth bias in NDC; 1 with zero-to-one clip
  float pixelOffset[4];  // NDC offset per w that moves pixel centres onto integer coordinates
};

// The transform flags a stage draws with, for a coordinate of coordSize components. PROJECTED
// without a count (alone, or in a value holding bits beyond COUNT0-4 | PROJECTED) divides by the
// coordinate's last component, as the device does: z of a three-component one, else w (the
// missing components taking the declaration's defaults).
DWORD DrawnTransformFlags(DWORD flags, UINT coordSize);
// The key's transform byte for D3DTSS_TEXTURETRANSFORMFLAGS.
uint8_t TransformKey(DWORD flags, UINT coordSize);
// Components of the coordinate a stage's D3DTSS_TEXCOORDINDEX gives the fixed-function vertex
// side of the vertex format: 4 for generated coordinates and for sets the vertex lacks.
UINT CoordinateSize(DWORD fvf, DWORD texCoordIndex);
// The states of a key in one line, for the log of a program that fails to build.
std::string DescribeKey(const FFKey& key);

std::string GenerateFFVertexShader(const FFKey& key);
std::string GenerateFFFragmentShader(const FFKey& key);

// Compiles and links a program, binding the attribute locations and the block; 0 on failure
// (logged).
GLuint BuildProgram(const std::string& vs, const std::string& fs, const char* what);

}  // namespace d3d9impl
