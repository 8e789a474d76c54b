/*
 * Checks the lookups that turn effect-file words into Direct3D numbers. Values are read in two
 * steps: a state name gives a state number, and that number decides how the value text is parsed.
 * A table drives this chain for texture stage, sampler and render states, while separate tests
 * cover the state names, the full render state list and the vertex declaration words. Failed
 * lookups return 0 and fill the caller's string with the accepted words, so the tests check both
 * the number and that string.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Effects/StateNames.h"

using namespace StateNames;

namespace {

enum Family { TSS, SAMP, RS };

// One row of the table: the state is looked up in its family, then the value is read as that
// state's kind. On failure expectedText is the exact list or hint reported.
struct ValueCase {
  Family family;
  const char* state;
  const char* value;
  uint32_t expectedValue;
  const char* expectedText;  // empty: the reading succeeds
};

// Runs both steps of a reading. The message of the state lookup goes into a separate string, so
// that expected holds only what the value reader wrote.
uint32_t ReadStateValue(const ValueCase& c, std::string& expected) {
  std::string stateExpected;
  switch (c.family) {
    case TSS:
      return GetTextureStageStateValue(GetTextureStageStateType(c.state, stateExpected), c.value, expected);
    case SAMP:
      return GetSamplerStateValue(GetSamplerStateType(c.state, stateExpected), c.value, expected);
    default:
      return GetRenderStateValue(GetRenderStateType(c.state, stateExpected), c.value, expected);
  }
}

}  // namespace

TEST(StateNames, ValuesAreReadByTheKindOfTheirState) {
  // The rows cover words, flags, integers and floats. Floats come back as their bit pattern, so
  // 0.5 gives 0x3F000000. Integers accept decimal, hex and octal: "064" is 6 * 8 + 4 = 52.
  // "100.75" stops at the point and gives 100, and the nine-digit hex colour saturates at
  // 0xFFFFFFFF. COUNT2|PROJECTED is 2 + 256 = 258, but blanks around the bar make it unknown.
  const ValueCase cases[] = {
      {TSS, "ColorOp", "modulatealphaaddcolor", 18, ""},
      {TSS, "ColorOp", "MODULATEALPHA_ADDCOLOR", 0, "ADD, ADDSIGNED, ADDSIGNED2X, ADDSMOOTH, BLENDCURRENTALPHA, "
                                                     "BLENDDIFFUSEALPHA, BLENDFACTORALPHA, BLENDTEXTUREALPHA, "
                                                     "BLENDTEXTUREALPHAPM, BUMPENVMAP, BUMPENVMAPLUMINANCE, DISABLE, "
                                                     "DOTPRODUCT3, LERP, MODULATE, MODULATE2X, MODULATE4X, "
                                                     "MODULATEALPHAADDCOLOR, MODULATECOLORADDALPHA, "
                                                     "MODULATEINVALPHAADDCOLOR, MODULATEINVCOLORADDALPHA, MULTIPLYADD, "
                                                     "PREMODULATE, SELECTARG1, SELECTARG2, SUBTRACT"},
      {TSS, "ColorArg1", "TFactor", 3, ""},
      {TSS, "ColorArg1", "Constant", 0, "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
      {TSS, "TextureTransformFlags", "COUNT2|PROJECTED", 258, ""},
      {TSS, "TextureTransformFlags", "COUNT2 | PROJECTED", 0,
       "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, COUNT4|PROJECTED, "
       "DISABLE, PROJECTED"},
      {TSS, "TexCoordIndex", "1", 1, ""},
      {TSS, "TexCoordIndex", "0x10001", 0x10001, ""},
      {TSS, "TexCoordIndex", "CameraSpaceReflectionVector", 0x30000, ""},
      {TSS, "TexCoordIndex", "Sphere", 0,
       "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR"},
      {TSS, "BumpEnvMat00", "0.5", 0x3F000000, ""},
      {SAMP, "BorderColor", "0xfffffffff", 0xFFFFFFFF, ""},
      {SAMP, "BorderColor", "0x00000000", 0, ""},
      {SAMP, "MagFilter", "GaussianQuad", 0, "ANISOTROPIC, LINEAR, NONE, POINT"},
      {SAMP, "AddressU", "MirrorOnce", 5, ""},
      {SAMP, "MipMapLodBias", "x", 0, "float number"},
      {RS, "AlphaRef", "100", 100, ""},
      {RS, "AlphaRef", "0x64", 100, ""},
      {RS, "AlphaRef", "064", 52, ""},
      {RS, "AlphaRef", "100.75", 100, ""},
      {RS, "AlphaRef", "", 0, "dec or hex number"},
      {RS, "DepthBias", "-0.0001", 0xB8D1B717, ""},
      {RS, "ZEnable", "USEW", 2, ""},
      {RS, "ZWriteEnable", "USEW", 0, "TRUE or FALSE"},
      {RS, "AlphaTestEnable", "false", 0, ""},
      {RS, "AlphaTestEnable", "True", 1, ""},
      {RS, "AlphaTestEnable", "", 0, "TRUE or FALSE"},
      {RS, "VertexBlend", "Tweening", 255, ""},
      {RS, "BlendOp", "RevSubtract", 3, ""},
      {RS, "SrcBlend", "BothInvSrcAlpha", 13, ""},
  };
  for (const ValueCase& c : cases) {
    // The starting text proves that a successful reading clears the string. That matters because 0
    // is also a valid value, as with "0x00000000" or "false", so only the empty string tells
    // success from failure.
    std::string expected = "unchanged";
    EXPECT_EQ(ReadStateValue(c, expected), c.expectedValue) << c.state << " = " << c.value;
    EXPECT_EQ(expected, c.expectedText) << c.state << " = " << c.value;
  }
}

TEST(StateNames, StateNamesIgnoreCaseButNotBlanks) {
  std::string expected;
  EXPECT_EQ(GetTextureStageStateType("ColorArg1", expected), 2u);
  EXPECT_EQ(GetTextureStageStateType("COLORARG1", expected), 2u);
  EXPECT_TRUE(expected.empty());
  // A leading blank is not trimmed, so the name is unknown and the whole sorted list is reported.
  EXPECT_EQ(GetTextureStageStateType(" ColorArg1", expected), 0u);
  EXPECT_EQ(expected,
            "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, "
            "BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, RESULTARG, TEXCOORDINDEX, "
            "TEXTURETRANSFORMFLAGS");
  EXPECT_EQ(GetRenderStateType("PointSizeMin", expected), 155u);
  EXPECT_EQ(GetRenderStateType("DepthBias", expected), 195u);
  EXPECT_EQ(GetRenderStateType("TextureFactor", expected), 60u);
  EXPECT_EQ(GetSamplerStateType("MaxAnisotropy", expected), 10u);
  EXPECT_EQ(GetTransformStateType("Texture7", expected), 23u);
  // World is not among the accepted transform names, so it fails like a misspelt word.
  EXPECT_EQ(GetTransformStateType("World", expected), 0u);
  EXPECT_EQ(expected,
            "PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW");
}

TEST(StateNames, TheRenderStateListHoldsEverySixtyNineNamesInByteOrder) {
  std::string expected;
  // An unknown name is used on purpose, because the failure message is the only way this test gets
  // at the whole list.
  GetRenderStateType("NoSuchState", expected);
  std::vector<std::string> names;
  // Splits the message at each ", ". The last name has no separator after it, so the substring
  // runs to the end and the loop breaks there.
  for (size_t start = 0; start <= expected.size();) {
    size_t end = expected.find(", ", start);
    names.push_back(expected.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  // A wrong count stops the test here, before front and back are called on the vector.
  ASSERT_EQ(names.size(), 69u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "ALPHABLENDENABLE");
  EXPECT_EQ(names.back(), "ZWRITEENABLE");
}

TEST(StateNames, DeclarationWords) {
  std::string expected;
  EXPECT_EQ(GetDeclType("float3", expected), 2u);
  // FLOAT3 takes three floats of 4 bytes, hence 12.
  EXPECT_EQ(GetDeclTypeSize(GetDeclType("Float3", expected)), 12u);
  // 0 is also the Direct3D number of FLOAT1, and for usages that of POSITION, so the list in
  // expected is what marks the failure.
  EXPECT_EQ(GetDeclType("Float5", expected), 0u);
  EXPECT_EQ(expected, "COLOR, FLOAT1, FLOAT2, FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4");
  EXPECT_EQ(GetDeclUsage("TexCoord", expected), 5u);
  EXPECT_EQ(GetDeclUsage("Texcoords", expected), 0u);
  EXPECT_EQ(expected, "BINORMAL, BLENDINDICES, BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD");
}
