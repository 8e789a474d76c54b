/*
 * Turns the text for a device state, its value or a vertex-declaration word into the number
 * Direct3D 9 uses. A state takes two steps: a type function finds the state's number by name, then
 * the value function of the same group maps that number to a value kind, and the kind decides
 * whether the text is read as a number, a Boolean or a word from one table. Word lookups meet in
 * LookupName, value reads in ReadValue. The constant arrays are copied into maps in one shared
 * object that stays unchanged once built, so calls keep no state between them.
 */
#include "Effects/StateNames.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "D3D9/D3D9.h"
#include "Windows/FloatBits.h"

namespace StateNames {
namespace {

// How a state's value text is read.
enum TValueKind {
  // The kind KindOf gives for a state number missing from its map. ReadValue then returns 0 and
  // leaves the expected text empty, so to a caller it looks like a successful read.
  VKNone,
  VKFloat,
  VKInteger,
  VKBool,
  // Takes either a number or a word; the kinds below this one take words only, so "259" is a miss
  // for VKTransformFlags.
  VKTexCoordIndex,
  VKOperation,
  VKArgument,
  VKTransformFlags,
  VKAddress,
  VKFilter,
  VKZBuffer,
  VKFill,
  VKShade,
  VKBlend,
  VKCull,
  VKCompare,
  VKFog,
  VKStencilOp,
  VKMaterialSource,
  VKVertexBlend,
  VKPatchEdge,
  VKDebugMonitor,
  VKBlendOp,
  // Sizes m_Values, so a new kind goes above this line. A word kind also needs its table filled in
  // the TTables constructor: with an empty table every text would give 0 and an empty expected
  // text, which reads as success.
  VKCount
};

// One row feeds two maps: name to number for the type functions, and number to kind for the value
// functions. Names must be upper case, because LookupName raises the caller's text before it
// searches and a lower-case key could never match.
struct TStateName {
  const char* m_pName;
  uint32_t m_nValue;
  TValueKind m_Kind;
};

// The bump-environment rows are floats, whose bit patterns are what the DWORD state value carries.
const TStateName kTextureStageStates[] = {
    {"COLOROP", D3DTSS_COLOROP, VKOperation},
    {"COLORARG1", D3DTSS_COLORARG1, VKArgument},
    {"COLORARG2", D3DTSS_COLORARG2, VKArgument},
    {"ALPHAOP", D3DTSS_ALPHAOP, VKOperation},
    {"ALPHAARG1", D3DTSS_ALPHAARG1, VKArgument},
    {"ALPHAARG2", D3DTSS_ALPHAARG2, VKArgument},
    {"BUMPENVMAT00", D3DTSS_BUMPENVMAT00, VKFloat},
    {"BUMPENVMAT01", D3DTSS_BUMPENVMAT01, VKFloat},
    {"BUMPENVMAT10", D3DTSS_BUMPENVMAT10, VKFloat},
    {"BUMPENVMAT11", D3DTSS_BUMPENVMAT11, VKFloat},
    {"TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX, VKTexCoordIndex},
    {"BUMPENVLSCALE", D3DTSS_BUMPENVLSCALE, VKFloat},
    {"BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET, VKFloat},
    {"TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS, VKTransformFlags},
    {"COLORARG0", D3DTSS_COLORARG0, VKArgument},
    {"ALPHAARG0", D3DTSS_ALPHAARG0, VKArgument},
    {"RESULTARG", D3DTSS_RESULTARG, VKArgument},
};

// MIPMAPLODBIAS is a float while its neighbour MAXMIPLEVEL is an integer: the text "1" becomes
// 0x3F800000 for the first and 1 for the second.
const TStateName kSamplerStates[] = {
    {"ADDRESSU", D3DSAMP_ADDRESSU, VKAddress},       {"ADDRESSV", D3DSAMP_ADDRESSV, VKAddress},
    {"ADDRESSW", D3DSAMP_ADDRESSW, VKAddress},       {"BORDERCOLOR", D3DSAMP_BORDERCOLOR, VKInteger},
    {"MAGFILTER", D3DSAMP_MAGFILTER, VKFilter},      {"MINFILTER", D3DSAMP_MINFILTER, VKFilter},
    {"MIPFILTER", D3DSAMP_MIPFILTER, VKFilter},      {"MIPMAPLODBIAS", D3DSAMP_MIPMAPLODBIAS, VKFloat},
    {"MAXMIPLEVEL", D3DSAMP_MAXMIPLEVEL, VKInteger}, {"MAXANISOTROPY", D3DSAMP_MAXANISOTROPY, VKInteger},
};

// The words drop the underscores some constants have: D3DRS_POINTSIZE_MIN is found as
// "POINTSIZEMIN", and "POINTSIZE_MIN" is a miss. Colours and bit masks such as FOGCOLOR and
// COLORWRITEENABLE are read as plain integers, with no words for channels.
const TStateName kRenderStates[] = {
    {"ZENABLE", D3DRS_ZENABLE, VKZBuffer},
    {"FILLMODE", D3DRS_FILLMODE, VKFill},
    {"SHADEMODE", D3DRS_SHADEMODE, VKShade},
    {"ZWRITEENABLE", D3DRS_ZWRITEENABLE, VKBool},
    {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE, VKBool},
    {"LASTPIXEL", D3DRS_LASTPIXEL, VKBool},
    {"SRCBLEND", D3DRS_SRCBLEND, VKBlend},
    {"DESTBLEND", D3DRS_DESTBLEND, VKBlend},
    {"CULLMODE", D3DRS_CULLMODE, VKCull},
    {"ZFUNC", D3DRS_ZFUNC, VKCompare},
    {"ALPHAREF", D3DRS_ALPHAREF, VKInteger},
    {"ALPHAFUNC", D3DRS_ALPHAFUNC, VKCompare},
    {"DITHERENABLE", D3DRS_DITHERENABLE, VKBool},
    {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE, VKBool},
    {"FOGENABLE", D3DRS_FOGENABLE, VKBool},
    {"SPECULARENABLE", D3DRS_SPECULARENABLE, VKBool},
    {"FOGCOLOR", D3DRS_FOGCOLOR, VKInteger},
    {"FOGTABLEMODE", D3DRS_FOGTABLEMODE, VKFog},
    {"FOGSTART", D3DRS_FOGSTART, VKFloat},
    {"FOGEND", D3DRS_FOGEND, VKFloat},
    {"FOGDENSITY", D3DRS_FOGDENSITY, VKFloat},
    {"RANGEFOGENABLE", D3DRS_RANGEFOGENABLE, VKBool},
    {"STENCILENABLE", D3DRS_STENCILENABLE, VKBool},
    {"STENCILFAIL", D3DRS_STENCILFAIL, VKStencilOp},
    {"STENCILZFAIL", D3DRS_STENCILZFAIL, VKStencilOp},
    {"STENCILPASS", D3DRS_STENCILPASS, VKStencilOp},
    {"STENCILFUNC", D3DRS_STENCILFUNC, VKCompare},
    {"STENCILREF", D3DRS_STENCILREF, VKInteger},
    {"STENCILMASK", D3DRS_STENCILMASK, VKInteger},
    {"STENCILWRITEMASK", D3DRS_STENCILWRITEMASK, VKInteger},
    {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR, VKInteger},
    {"WRAP0", D3DRS_WRAP0, VKInteger},
    {"WRAP1", D3DRS_WRAP1, VKInteger},
    {"WRAP2", D3DRS_WRAP2, VKInteger},
    {"WRAP3", D3DRS_WRAP3, VKInteger},
    {"WRAP4", D3DRS_WRAP4, VKInteger},
    {"WRAP5", D3DRS_WRAP5, VKInteger},
    {"WRAP6", D3DRS_WRAP6, VKInteger},
    {"WRAP7", D3DRS_WRAP7, VKInteger},
    {"CLIPPING", D3DRS_CLIPPING, VKBool},
    {"LIGHTING", D3DRS_LIGHTING, VKBool},
    {"AMBIENT", D3DRS_AMBIENT, VKInteger},
    {"FOGVERTEXMODE", D3DRS_FOGVERTEXMODE, VKFog},
    {"COLORVERTEX", D3DRS_COLORVERTEX, VKBool},
    {"LOCALVIEWER", D3DRS_LOCALVIEWER, VKBool},
    {"NORMALIZENORMALS", D3DRS_NORMALIZENORMALS, VKBool},
    {"DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE, VKMaterialSource},
    {"SPECULARMATERIALSOURCE", D3DRS_SPECULARMATERIALSOURCE, VKMaterialSource},
    {"AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE, VKMaterialSource},
    {"EMISSIVEMATERIALSOURCE", D3DRS_EMISSIVEMATERIALSOURCE, VKMaterialSource},
    {"VERTEXBLEND", D3DRS_VERTEXBLEND, VKVertexBlend},
    {"CLIPPLANEENABLE", D3DRS_CLIPPLANEENABLE, VKInteger},
    {"POINTSIZE", D3DRS_POINTSIZE, VKFloat},
    {"POINTSIZEMIN", D3DRS_POINTSIZE_MIN, VKFloat},
    {"POINTSPRITEENABLE", D3DRS_POINTSPRITEENABLE, VKBool},
    {"POINTSCALEENABLE", D3DRS_POINTSCALEENABLE, VKBool},
    {"POINTSCALEA", D3DRS_POINTSCALE_A, VKFloat},
    {"POINTSCALEB", D3DRS_POINTSCALE_B, VKFloat},
    {"POINTSCALEC", D3DRS_POINTSCALE_C, VKFloat},
    {"MULTISAMPLEANTIALIAS", D3DRS_MULTISAMPLEANTIALIAS, VKBool},
    {"MULTISAMPLEMASK", D3DRS_MULTISAMPLEMASK, VKInteger},
    {"PATCHEDGESTYLE", D3DRS_PATCHEDGESTYLE, VKPatchEdge},
    {"DEBUGMONITORTOKEN", D3DRS_DEBUGMONITORTOKEN, VKDebugMonitor},
    {"POINTSIZEMAX", D3DRS_POINTSIZE_MAX, VKFloat},
    {"INDEXEDVERTEXBLENDENABLE", D3DRS_INDEXEDVERTEXBLENDENABLE, VKBool},
    {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE, VKInteger},
    {"TWEENFACTOR", D3DRS_TWEENFACTOR, VKFloat},
    {"BLENDOP", D3DRS_BLENDOP, VKBlendOp},
    {"DEPTHBIAS", D3DRS_DEPTHBIAS, VKFloat},
};

// The same word can carry different numbers in different tables ("ADD" is 7 as a texture operation
// and 1 as a blend operation), so a word has meaning only together with the kind of its state.
struct TValueName {
  const char* m_pName;
  uint32_t m_nValue;
};

const TValueName kOperations[] = {
    {"DISABLE", 1},
    {"SELECTARG1", 2},
    {"SELECTARG2", 3},
    {"MODULATE", 4},
    {"MODULATE2X", 5},
    {"MODULATE4X", 6},
    {"ADD", 7},
    {"ADDSIGNED", 8},
    {"ADDSIGNED2X", 9},
    {"SUBTRACT", 10},
    {"ADDSMOOTH", 11},
    {"BLENDDIFFUSEALPHA", 12},
    {"BLENDTEXTUREALPHA", 13},
    {"BLENDFACTORALPHA", 14},
    {"BLENDTEXTUREALPHAPM", 15},
    {"BLENDCURRENTALPHA", 16},
    {"PREMODULATE", 17},
    {"MODULATEALPHAADDCOLOR", 18},
    {"MODULATECOLORADDALPHA", 19},
    {"MODULATEINVALPHAADDCOLOR", 20},
    {"MODULATEINVCOLORADDALPHA", 21},
    {"BUMPENVMAP", 22},
    {"BUMPENVMAPLUMINANCE", 23},
    {"DOTPRODUCT3", 24},
    {"MULTIPLYADD", 25},
    {"LERP", 26},
};
// One word per argument: modifiers joined with "|" are not in the table, so such a text is a miss.
const TValueName kArguments[] = {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2},   {"TFACTOR", 3},
                                 {"SPECULAR", 4}, {"TEMP", 5},    {"SELECTMASK", 15}};
// These set the generation mode in the upper 16 bits. To combine a mode with a coordinate set the
// text has to be a number: 0x10001 is CAMERASPACENORMAL with set 1.
const TValueName kTexCoordGeneration[] = {{"CAMERASPACENORMAL", D3DTSS_TCI_CAMERASPACENORMAL},
                                          {"CAMERASPACEPOSITION", D3DTSS_TCI_CAMERASPACEPOSITION},
                                          {"CAMERASPACEREFLECTIONVECTOR", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR}};
// Combinations are spelled out because the lookup compares the whole text and does not split at
// "|". COUNT3|PROJECTED is 3 + 256 = 259; "PROJECTED|COUNT3", or the same words with spaces, would
// miss.
const TValueName kTransformFlags[] = {{"DISABLE", 0},
                                      {"COUNT1", 1},
                                      {"COUNT2", 2},
                                      {"COUNT3", 3},
                                      {"COUNT4", 4},
                                      {"PROJECTED", 256},
                                      {"COUNT1|PROJECTED", 257},
                                      {"COUNT2|PROJECTED", 258},
                                      {"COUNT3|PROJECTED", 259},
                                      {"COUNT4|PROJECTED", 260}};
const TValueName kAddressModes[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
const TValueName kFilters[] = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};
const TValueName kZBuffer[] = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
const TValueName kFillModes[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const TValueName kShadeModes[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
const TValueName kBlendFactors[] = {{"ZERO", 1},          {"ONE", 2},           {"SRCCOLOR", 3},
                                    {"INVSRCCOLOR", 4},   {"SRCALPHA", 5},      {"INVSRCALPHA", 6},
                                    {"DESTALPHA", 7},     {"INVDESTALPHA", 8},  {"DESTCOLOR", 9},
                                    {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11},  {"BOTHSRCALPHA", 12},
                                    {"BOTHINVSRCALPHA", 13}};
// NONE is 1 here but 0 for filters and fog, so 0 is no valid cull mode.
const TValueName kCullModes[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
const TValueName kComparisons[] = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                                   {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
const TValueName kFogModes[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
const TValueName kStencilOps[] = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                                  {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
const TValueName kMaterialSources[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
// A leading digit does no harm, since this kind is never tried as a number. 0WEIGHTS is 256, not
// 0, which is DISABLE.
const TValueName kVertexBlends[] = {{"DISABLE", 0},   {"1WEIGHTS", 1},   {"2WEIGHTS", 2},
                                    {"3WEIGHTS", 3},  {"TWEENING", 255}, {"0WEIGHTS", 256}};
const TValueName kPatchEdges[] = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
// ENABLE is 0 and DISABLE is 1, the reverse of a Boolean.
const TValueName kDebugMonitor[] = {{"ENABLE", 0}, {"DISABLE", 1}};
const TValueName kBlendOps[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};

// FLOAT1 is 0, the same number a miss returns, so only the expected text tells them apart. A type
// added here also needs a case in GetDeclTypeSize, or its size comes out as 0.
const TValueName kDeclTypes[] = {{"FLOAT1", D3DDECLTYPE_FLOAT1}, {"FLOAT2", D3DDECLTYPE_FLOAT2},
                                 {"FLOAT3", D3DDECLTYPE_FLOAT3}, {"FLOAT4", D3DDECLTYPE_FLOAT4},
                                 {"COLOR", D3DDECLTYPE_D3DCOLOR}, {"UBYTE4", D3DDECLTYPE_UBYTE4},
                                 {"SHORT2", D3DDECLTYPE_SHORT2}, {"SHORT4", D3DDECLTYPE_SHORT4}};
// POSITION is 0, so here too a result of 0 is not by itself a failure. COLOR is also a declaration
// type, with another number.
const TValueName kDeclUsages[] = {{"POSITION", D3DDECLUSAGE_POSITION},
                                  {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
                                  {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
                                  {"NORMAL", D3DDECLUSAGE_NORMAL},
                                  {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
                                  {"TANGENT", D3DDECLUSAGE_TANGENT},
                                  {"BINORMAL", D3DDECLUSAGE_BINORMAL},
                                  {"COLOR", D3DDECLUSAGE_COLOR}};

// The array's length is deduced, so rows can be added without a count to update. If a name occurs
// twice, the later row wins. The map's sorting gives the order of names in error texts.
template <size_t N>
TNameTable MakeTable(const TValueName (&names)[N]) {
  TNameTable table;
  for (const TValueName& n : names) table[n.m_pName] = n.m_nValue;
  return table;
}

template <size_t N>
TNameTable MakeStateTable(const TStateName (&names)[N]) {
  TNameTable table;
  for (const TStateName& n : names) table[n.m_pName] = n.m_nValue;
  return table;
}

// Every table, built once on first use.
struct TTables {
  TNameTable m_TextureStageStates = MakeStateTable(kTextureStageStates);
  TNameTable m_SamplerStates = MakeStateTable(kSamplerStates);
  TNameTable m_RenderStates = MakeStateTable(kRenderStates);
  // Only these transforms have words; a world matrix name is a miss.
  TNameTable m_Transforms = {{"VIEW", D3DTS_VIEW},           {"PROJECTION", D3DTS_PROJECTION},
                             {"TEXTURE0", D3DTS_TEXTURE0},   {"TEXTURE1", D3DTS_TEXTURE1},
                             {"TEXTURE2", D3DTS_TEXTURE2},   {"TEXTURE3", D3DTS_TEXTURE3},
                             {"TEXTURE4", D3DTS_TEXTURE4},   {"TEXTURE5", D3DTS_TEXTURE5},
                             {"TEXTURE6", D3DTS_TEXTURE6},   {"TEXTURE7", D3DTS_TEXTURE7}};
  // Indexed by TValueKind. The slots for VKNone, VKFloat, VKInteger and VKBool stay empty, because
  // ReadValue handles those kinds before it would use a table.
  TNameTable m_Values[VKCount];
  TNameTable m_DeclTypes = MakeTable(kDeclTypes);
  TNameTable m_DeclUsages = MakeTable(kDeclUsages);
  // One map per group, since state numbers overlap between groups: 1 is both D3DTSS_COLOROP and
  // D3DSAMP_ADDRESSU.
  std::map<uint32_t, TValueKind> m_TextureStageKinds, m_SamplerKinds, m_RenderKinds;

  TTables() {
    m_Values[VKOperation] = MakeTable(kOperations);
    m_Values[VKArgument] = MakeTable(kArguments);
    m_Values[VKTexCoordIndex] = MakeTable(kTexCoordGeneration);
    m_Values[VKTransformFlags] = MakeTable(kTransformFlags);
    m_Values[VKAddress] = MakeTable(kAddressModes);
    m_Values[VKFilter] = MakeTable(kFilters);
    m_Values[VKZBuffer] = MakeTable(kZBuffer);
    m_Values[VKFill] = MakeTable(kFillModes);
    m_Values[VKShade] = MakeTable(kShadeModes);
    m_Values[VKBlend] = MakeTable(kBlendFactors);
    m_Values[VKCull] = MakeTable(kCullModes);
    m_Values[VKCompare] = MakeTable(kComparisons);
    m_Values[VKFog] = MakeTable(kFogModes);
    m_Values[VKStencilOp] = MakeTable(kStencilOps);
    m_Values[VKMaterialSource] = MakeTable(kMaterialSources);
    m_Values[VKVertexBlend] = MakeTable(kVertexBlends);
    m_Values[VKPatchEdge] = MakeTable(kPatchEdges);
    m_Values[VKDebugMonitor] = MakeTable(kDebugMonitor);
    m_Values[VKBlendOp] = MakeTable(kBlendOps);
    for (const TStateName& n : kTextureStageStates) m_TextureStageKinds[n.m_nValue] = n.m_Kind;
    for (const TStateName& n : kSamplerStates) m_SamplerKinds[n.m_nValue] = n.m_Kind;
    for (const TStateName& n : kRenderStates) m_RenderKinds[n.m_nValue] = n.m_Kind;
  }
};

// The object is const and readers only search it, so threads can share the reference without a
// lock once construction has finished.
const TTables& Tables() {
  static const TTables tables;  // thread-safe first use
  return tables;
}

bool EqualNoCaseAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char ca = (*a >= 'a' && *a <= 'z') ? *a - 32 : *a;
    char cb = (*b >= 'a' && *b <= 'z') ? *b - 32 : *b;
    if (ca != cb) return false;
  }
  // At least one text has ended here, so the characters are equal only if both have. "TRUE"
  // against "TRUE1" compares the terminator with '1' and fails.
  return *a == *b;
}

// Needs a non-null pText; the public value functions replace null with an empty text. The text
// must not lie inside expected, which is cleared before the text is read.
uint32_t ReadValue(TValueKind kind, const char* pText, std::string& expected) {
  expected.clear();
  uint32_t value = 0;
  switch (kind) {
    case VKNone:
      return 0;
    case VKFloat:
      if (ReadFloatBits(pText, value)) return value;
      expected = "float number";
      return 0;
    case VKInteger:
      if (ReadInteger(pText, value)) return value;
      expected = "dec or hex number";
      return 0;
    case VKBool:
      // FALSE gives 0 with the expected text still empty, unlike the failure below. Digits are not
      // accepted: "1" fails.
      if (EqualNoCaseAscii(pText, "FALSE")) return 0;
      if (EqualNoCaseAscii(pText, "TRUE")) return 1;
      expected = "TRUE or FALSE";
      return 0;
    case VKTexCoordIndex: {
      if (ReadInteger(pText, value)) return value;
      std::string names;
      // The miss list goes to a local string first, so that the number form can be put in front of
      // it. An empty list means the word was found.
      value = LookupName(Tables().m_Values[VKTexCoordIndex], pText, names);
      if (!names.empty()) expected = "Dec or Hex number or " + names;
      return value;
    }
    default:
      return LookupName(Tables().m_Values[kind], pText, expected);
  }
}

// Uses find, not the index operator, which would insert a row and cannot be called on a const map.
TValueKind KindOf(const std::map<uint32_t, TValueKind>& kinds, uint32_t state) {
  auto it = kinds.find(state);
  return it == kinds.end() ? VKNone : it->second;
}

}  // namespace

uint32_t LookupName(const TNameTable& table, const char* pText, std::string& expected) {
  // Null becomes an empty name, which misses in these tables. Nothing is trimmed, so " LINEAR"
  // with a leading space misses too, although the number readers skip leading spaces.
  std::string name = pText ? pText : "";
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  auto it = table.find(name);
  if (it != table.end()) {
    expected.clear();
    return it->second;
  }
  // On a miss for a cull mode the text becomes "CCW, CW, NONE".
  expected.clear();
  for (const auto& entry : table) {
    if (!expected.empty()) expected += ", ";
    expected += entry.first;
  }
  return 0;
}

// No state or transform in these tables has the number 0, so for the four type functions a result
// of 0 does mean a miss.
uint32_t GetTextureStageStateType(const char* pText, std::string& expected) {
  return LookupName(Tables().m_TextureStageStates, pText, expected);
}
uint32_t GetSamplerStateType(const char* pText, std::string& expected) {
  return LookupName(Tables().m_SamplerStates, pText, expected);
}
uint32_t GetRenderStateType(const char* pText, std::string& expected) {
  return LookupName(Tables().m_RenderStates, pText, expected);
}
uint32_t GetTransformStateType(const char* pText, std::string& expected) {
  return LookupName(Tables().m_Transforms, pText, expected);
}

// Check the type function's expected text before calling this. After a miss the state is 0, which
// has no kind, so this call would return 0 and clear the message if the same string is passed. In
// the normal case, as with its two siblings, the number selects the kind: sampler state MINFILTER
// with "linear" goes through VKFilter to 2.
uint32_t GetTextureStageStateValue(uint32_t state, const char* pText, std::string& expected) {
  return ReadValue(KindOf(Tables().m_TextureStageKinds, state), pText ? pText : "", expected);
}
uint32_t GetSamplerStateValue(uint32_t state, const char* pText, std::string& expected) {
  return ReadValue(KindOf(Tables().m_SamplerKinds, state), pText ? pText : "", expected);
}
uint32_t GetRenderStateValue(uint32_t state, const char* pText, std::string& expected) {
  return ReadValue(KindOf(Tables().m_RenderKinds, state), pText ? pText : "", expected);
}

uint32_t GetDeclType(const char* pText, std::string& expected) {
  return LookupName(Tables().m_DeclTypes, pText, expected);
}
uint32_t GetDeclUsage(const char* pText, std::string& expected) {
  return LookupName(Tables().m_DeclUsages, pText, expected);
}

// Component count times component size, for example SHORT4 is 4 * 2 = 8. A failed GetDeclType also
// returns 0, which is FLOAT1 and gives 4 here, so the size does not reveal that failure.
uint32_t GetDeclTypeSize(uint32_t type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR: return 4;
    case D3DDECLTYPE_UBYTE4: return 4;
    case D3DDECLTYPE_SHORT2: return 4;
    case D3DDECLTYPE_SHORT4: return 8;
    default: return 0;
  }
}

// On failure value is left as it was. Empty text fails, but text after a number is ignored: "12px"
// reads as 12.
bool ReadInteger(const char* pText, uint32_t& value) {
  if (!pText) return false;
  // Wider than 32 bits so that surplus digits fall off the top, not saturate.
  long long number = 0;
  if (std::sscanf(pText, "%lli", &number) == 1) {
    // Keeps the low 32 bits: "-1" gives 0xFFFFFFFF and "0x100000002" gives 2. The "i" conversion
    // takes the base from the prefix, so "010" is octal and gives 8.
    value = static_cast<uint32_t>(number);
    return true;
  }
  unsigned long long hex = 0;
  if (std::sscanf(pText, "0x%llx", &hex) == 1) {
    value = static_cast<uint32_t>(hex);
    return true;
  }
  return false;
}

// The result is the float's bits, not a rounded integer: "0.5" gives 0x3F000000. On null or
// unreadable text value is not written.
bool ReadFloatBits(const char* pText, uint32_t& value) {
  float number = 0.0f;
  if (!pText || std::sscanf(pText, "%f", &number) != 1) return false;
  value = FloatBits(number);
  return true;
}

}  // namespace StateNames
