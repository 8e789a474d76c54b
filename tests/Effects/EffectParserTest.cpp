/*
 * Checks how effect XML is read into an Effect, with its techniques, passes, states, shader
 * constants and vertex declarations, and which messages faults give. Most tests hand a text to the
 * Parse helper, compare the returned messages and then inspect the filled Effect. Tests that look
 * at the parser's own results, such as register counters, declaration elements or generated shader
 * headers, build an EffectParser and read its members after its Parse call. The string helpers for
 * variable names and shader errors are called directly.
 */
#include <gtest/gtest.h>

#include "EffectFixtures.h"
#include "Effects/EffectParser.h"

using effecttest::ExpectMessages;
using effecttest::Fixture;
using effecttest::OnePass;
using effecttest::Parse;

// A faulty element costs a message but does not stop the parse, so one fixture can gather these
// faults in a single pass. The pass itself is kept, with nothing from the faulty elements in the
// four lists checked at the end.
TEST(EffectParser, EveryFaultOfTheStateElementsIsReportedAndThePassStillCompletes) {
  Effect effect;
  std::vector<std::string> messages = Parse(Fixture("messages-states.xml"), effect);
  // Stages are numbered from 0: eight stages have the numbers 0 to 7, so a ninth one is reported
  // as stage 8.
  ExpectMessages(messages,
                 {"Error: Find: NoSuchState; expected: ALPHABLENDENABLE, *",
                  "Error: Find: USEW; expected: TRUE or FALSE.",
                  "Error: RenderState without \"State\" attribute.",
                  "Error: RenderState without \"Value\" attribute.",
                  "Error: Find: ColorOpp; expected: ALPHAARG0, *",
                  "Error: Find: Modulate3x; expected: ADD, *",
                  "Error: Find: GaussianQuad; expected: ANISOTROPIC, LINEAR, NONE, POINT.",
                  "Error: Find: Filter; expected: ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, "
                  "MAXMIPLEVEL, MINFILTER, MIPFILTER, MIPMAPLODBIAS.",
                  "Warning: Texture value is not a variable(\"0\").",
                  "Error: Texture without \"Value\" attribute.",
                  "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, "
                  "TEXTURE5, TEXTURE6, TEXTURE7, VIEW\n",
                  "Transformation value must be variable\n",
                  "Error: Transform without \"State\" attribute.",
                  "Error: Stage 8 is out of range; a pass has at most 8 stages."});
  // These assertions end the test before the indexing below could read past an empty list.
  ASSERT_EQ(effect.m_Techniques.size(), 1u);
  ASSERT_EQ(effect.m_Techniques[0].GetPassCount(), 1u);
  const EffectPass& pass = effect.m_Techniques[0].GetPass(0);
  EXPECT_TRUE(pass.m_RenderStates.empty());
  EXPECT_TRUE(pass.m_TextureStageStates.empty()) << "the ninth stage adds nothing";
  EXPECT_TRUE(pass.m_Transforms.empty());
  EXPECT_TRUE(pass.m_Textures.empty());
}

// Vertex and pixel constants give the same messages apart from the element name in front. A
// literal value needs the right number of components: (1, 2) is refused here, while a later test
// has a vector of four accepted.
TEST(EffectParser, EveryFaultOfTheConstantMatchAndDeclarationElementsIsReported) {
  Effect effect;
  std::vector<std::string> messages = Parse(Fixture("messages-constants.xml"), effect);
  // Both type messages end in this list, so a change to the accepted constant types is made here
  // once for the two expectations.
  const std::string types = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
  ExpectMessages(
      messages,
      {"Error in VertexShaderConstant->Type: Find Float5; Expected " + types + "\n",
       "Error in VertexShaderConstant->Register: Find r7; Expected Integer\n",
       "Error in VertexShaderConstant->Value: Find (1, 2); Expected variable or vector\n",
       "Error in PixelShaderConstant->Type: Find Vector; Expected " + types + "\n",
       "Error in PixelShaderConstant->Register: Find c1; Expected Integer\n",
       "Error in PixelShaderConstant->Value: Find B; Expected variable or vector\n",
       "Can't find link to vertex shader Nowhere\n", "Can't find link to pixel shader Nowhere\n",
       "Expected variable in 'Value' attribute\n", "Expected integer in 'Equal' attribute\n",
       "Error in Declaration->Stream->Register->Semantics: empty value\n",
       "Error in Declaration->Stream->Register->Number: Find ; Expected Integer\n",
       "Error in Declaration->Stream->Register->Number: Find x; Expected Integer\n",
       "Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, FLOAT2, FLOAT3, "
       "FLOAT4, SHORT2, SHORT4, UBYTE4\n",
       "Error in Declaration->Stream->Register->Semantic: Find Texcoords; Expected one of: BINORMAL, BLENDINDICES, "
       "BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n",
       "Error in Declaration->Stream->Register->Type: Find Float9; Expected one of: *",
       "Error in Declaration->Stream->Register->Semantic: Find Normals; Expected one of: *"});
  ASSERT_EQ(effect.m_Techniques.size(), 1u);
  // A constant with a bad type, register or value must not be stored, or applying the pass would
  // still load it.
  EXPECT_TRUE(effect.m_Techniques[0].GetPass(0).m_VertexShaderConstants.empty());
}

// The four texts are an empty one, XML with another root element, plain words and a tag that is
// cut off. None of them gives a message, so an empty message list does not prove that an effect
// was read.
TEST(EffectParser, AnEmptyTextOrOneWithoutEffectLeavesTheMetaEffectAsItWas) {
  for (const char* text : {"", "<Material><Name>X</Name></Material>", "not xml at all", "<Effect"}) {
    Effect effect;
    // The name is set beforehand so that a parse which clears its target before it finds an effect
    // would be noticed.
    effect.SetName("Before");
    EXPECT_TRUE(Parse(text, effect).empty()) << text;
    EXPECT_EQ(effect.GetName(), "Before") << text;
    EXPECT_TRUE(effect.m_Techniques.empty()) << text;
  }
}

// Element names are mixed in case throughout and still match. The attribute written "state" is not
// taken for "State", so the second RenderState counts as having none. A Name nested in an
// unrelated element must not replace the effect's own name.
TEST(EffectParser, ElementNamesIgnoreCaseAttributeNamesDoNot) {
  Effect effect;
  std::vector<std::string> messages = Parse(
      "<EFFECT><name>Mixed</name><condition><TEXTURE Type='2D'>Diffuse</TEXTURE><Texture/></condition>"
      "<Description><Name>Not this</Name></Description>"
      "<technique><NAME>T</NAME><pass><renderstate State='Lighting' Value='false'/>"
      "<RenderState state='Lighting' Value='true'/></pass></technique></EFFECT>",
      effect);
  EXPECT_EQ(effect.GetName(), "Mixed");
  // The condition holds two Texture elements, but the empty one adds no entry.
  ASSERT_EQ(effect.m_Conditions.size(), 1u);
  EXPECT_EQ(effect.m_Conditions[0].m_Map, "Diffuse");
  EXPECT_EQ(effect.m_Conditions[0].m_Type, "2D");
  ASSERT_EQ(effect.m_Techniques.size(), 1u);
  EXPECT_EQ(effect.m_Techniques[0].GetTechniqueName(), "T");
  // The one state comes from the lower-case element; the element with the lower-case attribute is
  // reported instead of stored.
  EXPECT_EQ(effect.m_Techniques[0].GetPass(0).m_RenderStates.size(), 1u);
  ExpectMessages(messages, {"Error: RenderState without \"State\" attribute."});
}

// A value names a variable when it starts with "Variable:", in upper or lower case. The colon is
// required, and everything behind it is the name, spaces included, so "VARIABLE:" is a variable
// with an empty name.
TEST(EffectParser, VariableValuesNameTheirVariable) {
  struct Case {
    const char* value;
    bool isVariable;
    const char* name;
  } cases[] = {{"Variable:Diffuse", true, "Diffuse"}, {"variable:Diffuse", true, "Diffuse"},
               {"VARIABLE:", true, ""},                 {"Variable", false, ""},
               {"Var:Diffuse", false, ""},              {"Variable:Two Words", true, "Two Words"}};
  for (const Case& c : cases) {
    std::string name = "untouched";
    EXPECT_EQ(GetVariableName(c.value, name), c.isVariable) << c.value;
    // The name is compared just for variables. For other values the test leaves its content open,
    // so callers should go by the return value.
    if (c.isVariable) { EXPECT_EQ(name, c.name) << c.value; }
  }
}

// A constant and a variable are stored the same way, as a pointer to a variable. A constant gets a
// local one that holds the value, while a named one is shared through the technique, so code that
// applies a state need not tell them apart.
TEST(EffectParser, StatesTakeAConstantOrAVariable) {
  Effect effect;
  Parse(OnePass("<RenderState State='AlphaTestEnable' Value='false'/>"
                "<RenderState State='TextureFactor' Value='Variable:TextureFactor'/>"
                "<Stage><Texture Value='Variable:Diffuse'/></Stage>"
                "<Stage><TextureStageState State='ColorOp' Value='Modulate'/><Texture Value='Variable:Diffuse'/>"
                "<SamplerState State='AddressU' Value='Variable:Wrap'/></Stage>"),
        effect);
  Technique& technique = effect.m_Techniques.at(0);
  const EffectPass& pass = technique.GetPass(0);
  ASSERT_EQ(pass.m_RenderStates.size(), 2u);
  // m_State holds the number that the state name was looked up to: 15 for AlphaTestEnable, and 60
  // for TextureFactor below.
  EXPECT_EQ(pass.m_RenderStates[0].m_State, 15);
  EXPECT_EQ(pass.m_RenderStates[0].m_pVariable->m_dwValue, 0u);
  EXPECT_EQ(pass.m_RenderStates[0].m_pVariable->m_Name, "LocalRenderState");
  EXPECT_EQ(pass.m_RenderStates[0].m_pVariable->m_Type, TVDWORD);
  EXPECT_EQ(pass.m_RenderStates[1].m_State, 60);
  // This compares pointers, not values: a value set through the technique reaches the pass because
  // both hold the same object.
  EXPECT_EQ(pass.m_RenderStates[1].m_pVariable, technique.GetVariable("TextureFactor"));
  EXPECT_EQ(pass.m_RenderStates[1].m_pVariable->m_EffectName, "E");
  ASSERT_EQ(pass.m_Textures.size(), 2u);
  // The text gives no stage numbers. They come from the order of the Stage elements, starting at
  // 0.
  EXPECT_EQ(pass.m_Textures[0].m_dwStage, 0u);
  EXPECT_EQ(pass.m_Textures[1].m_dwStage, 1u);
  // Both stages name Diffuse, and one technique keeps one variable for a name, so setting the
  // texture once serves the two stages.
  EXPECT_EQ(pass.m_Textures[0].m_pVariable, pass.m_Textures[1].m_pVariable);
  ASSERT_EQ(pass.m_TextureStageStates.size(), 1u);
  // The first Stage has a texture but no stage state, so the only entry belongs to stage 1. An
  // entry's position in the list is therefore not its stage number.
  EXPECT_EQ(pass.m_TextureStageStates[0].m_dwStage, 1u);
  EXPECT_EQ(pass.m_TextureStageStates[0].m_pVariable->m_dwValue, static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(pass.m_SamplerStates.at(0).m_pVariable, technique.GetVariable("Wrap"));
  for (const char* name : {"TextureFactor", "Diffuse", "Wrap"}) EXPECT_TRUE(technique.IsVariableUsed(name)) << name;
}

// The effect of Disabled depends on where it stands. In a technique or a pass it discards the
// whole of it, even what was read before. In a stage it ends the reading of that stage but keeps
// the states that came earlier.
TEST(EffectParser, DisabledDropsItsTechniqueOrPassOrEndsItsStage) {
  Effect effect;
  std::vector<std::string> messages = Parse(
      "<Effect><Name>D</Name>"
      "<Technique><Name>Dropped</Name><Pass><RenderState State='Bogus' Value='1'/></Pass><Disabled/></Technique>"
      "<Technique><Name>Kept</Name>"
      "<Pass><Disabled/><RenderState State='Lighting' Value='Variable:InDropped'/></Pass>"
      "<Pass><Stage><TextureStageState State='ColorOp' Value='Modulate'/>"
      "<TextureStageState State='AlphaOp' Value='Disable'/><Disabled/>"
      "<TextureStageState State='ColorArg1' Value='Texture'/></Stage>"
      "<Stage><TextureStageState State='ColorOp' Value='Disable'/></Stage>"
      "<RenderState State='Lighting' Value='Variable:InFirst'/></Pass>"
      "</Technique></Effect>",
      effect);
  // The state in front of Disabled was already read, so its fault is reported although the
  // technique is dropped afterwards.
  ExpectMessages(messages, {"Error: Find: Bogus; expected: *"});
  ASSERT_EQ(effect.m_Techniques.size(), 1u);
  Technique& technique = effect.m_Techniques[0];
  EXPECT_EQ(technique.GetTechniqueName(), "Kept");
  ASSERT_EQ(technique.GetPassCount(), 1u);
  const EffectPass& pass = technique.GetPass(0);
  // Two states come from the first stage, ColorOp and AlphaOp, and one from the second. ColorArg1
  // stands after Disabled and is skipped.
  ASSERT_EQ(pass.m_TextureStageStates.size(), 3u);
  // A stage ended by Disabled still uses up its number, so the next Stage element is stage 1.
  EXPECT_EQ(pass.m_TextureStageStates[2].m_dwStage, 1u);
  // The dropped pass read nothing after its Disabled; the kept one has index 0.
  EXPECT_FALSE(technique.IsVariableUsed("InDropped"));
  // The users of a variable are a set of pass indices. They must count the kept passes, or they
  // would not fit the indices that GetPass takes.
  EXPECT_EQ(technique.GetVariableUsers().at("InFirst"), std::set<int>{0});
}

// A technique copies the effect's name at the moment it is read and is not updated later. The one
// in front of the Name element therefore keeps an empty name, so the order of elements in an
// effect text matters.
TEST(EffectParser, TechniquesTakeTheEffectNameKnownWhenTheyAreRead) {
  Effect effect;
  Parse("<Effect><Technique><Name>Early</Name><Pass/></Technique><Name>Late</Name>"
        "<Technique><Name>After</Name><Pass/></Technique></Effect>",
        effect);
  ASSERT_EQ(effect.m_Techniques.size(), 2u);
  EXPECT_EQ(effect.GetName(), "Late");
  EXPECT_EQ(effect.m_Techniques[0].GetEffectName(), "");
  EXPECT_EQ(effect.m_Techniques[1].GetEffectName(), "Late");
}

// A constant without Register takes the next free one, and the counter then moves on by the
// registers used: 4 for a matrix, 1 for a vector, 8 for the eight lights. An explicit Register
// moves the counter too: Shadow at 20 fills 20 to 23, so After gets 24.
TEST(EffectParser, ConstantsTakeRegistersInTurnAndABadRegisterLeavesTheCounter) {
  EffectParser parser;
  Effect effect;
  const std::string text = OnePass(
      "<VertexShaderConstant Type='Matrix' Value='Variable:WorldViewProj'/>"
      "<VertexShaderConstant Type='Float4' Value='Variable:Eye'/>"
      "<VertexShaderConstant Type='Float4Array' ArraySize='8' Value='Variable:Lights'/>"
      "<VertexShaderConstant Type='Float4' Register='bad' Value='Variable:Lost'/>"
      "<VertexShaderConstant Type='Float4' Value='(0.5, 0.5, 0.5, 0.25)'/>"
      "<VertexShaderConstant Type='Matrix' Register='20' Value='Variable:Shadow'/>"
      "<VertexShaderConstant Type='Float4' Value='Variable:After'/>"
      "<VertexShaderConstant Type='MatrixArray4x3' ArraySize='73' Value='Variable:Bones'/>"
      "<PixelShaderConstant Type='Float4' ArraySize='8' Value='Variable:Colour' Params='P' ParamY='Q'/>"
      "<Stage><Texture Value='Variable:Diffuse'/></Stage><Stage><Texture Value='Variable:Bump'/></Stage>");
  parser.Parse(text.data(), text.size(), &effect);
  // The only message is for Register='bad'.
  ASSERT_EQ(parser.Messages.size(), 1u);
  Technique& technique = effect.m_Techniques.at(0);
  const EffectPass& pass = technique.GetPass(0);
  std::vector<UINT> registers;
  for (const EffectPass::TConstant& c : pass.m_VertexShaderConstants) registers.push_back(c.m_nRegister);
  // Eight elements leave seven registers, since the refused one is not stored. The lights fill 5
  // to 12, and the literal vector gets 13 as if the refused constant were not there.
  EXPECT_EQ(registers, (std::vector<UINT>{0, 4, 5, 13, 20, 24, 25}));
  EXPECT_EQ(pass.m_VertexShaderConstants[3].m_pVariable->m_Name, "LocalVertexShaderConstant");
  EXPECT_EQ(pass.m_VertexShaderConstants[3].m_pVariable->m_Type, TVVector);
  EXPECT_FLOAT_EQ(pass.m_VertexShaderConstants[3].m_pVariable->m_vValue.w, 0.25f);
  // Bones starts at 25 and takes three registers for each of its 73 matrices, so 219 in all, and
  // the counter ends at 244.
  EXPECT_EQ(parser.VertexConstantRegister, 25 + 219);
  TEffectVariablePtr bones = technique.GetVariable("Bones");
  // The capacity counts float4 vectors, not matrices: 73 matrices of three vectors are 219, and
  // that is why the type is a vector array.
  EXPECT_EQ(bones->m_dwCapacity, 219u);
  EXPECT_EQ(bones->m_Type, TVVectorArray);
  EXPECT_EQ(technique.GetVariable("Lights")->m_dwCapacity, 8u);
  // Params gives its value to the components that have no attribute of their own, here 0 and 3,
  // while ParamY replaces the value of component 1.
  EXPECT_EQ(technique.GetVariables().at("Colour").m_Tuning[0], "P");
  EXPECT_EQ(technique.GetVariables().at("Colour").m_Tuning[1], "Q");
  EXPECT_EQ(technique.GetVariables().at("Colour").m_Tuning[3], "P");
  // The header declares the named constants at their registers and puts the program behind them.
  // The literal vector at register 13 has no name a shader could use, so it gets no line.
  EXPECT_EQ(parser.BuildVertexShaderHeader("PROGRAM"),
            "float4x4 WorldViewProj : register(c0);\n"
            "float4 Eye : register(c4);\n"
            "float4 Lights[8] : register(c5);\n"
            "float4x4 Shadow : register(c20);\n"
            "float4 After : register(c24);\n"
            "float4x3 Bones[73] : register(c25);\n"
            "PROGRAM");
  // Samplers come first, named after the texture variable of a stage and bound to the register
  // with that stage's number. ArraySize has no effect on a plain Float4, so Colour is declared
  // without brackets.
  EXPECT_EQ(parser.BuildPixelShaderHeader("PROGRAM"),
            "sampler Diffuse : register(s0);\n"
            "sampler Bump : register(s1);\n"
            "float4 Colour : register(c0);\n"
            "PROGRAM");
}

// The array size sizes the variable's arrays: no more elements than the register file holds.
TEST(EffectParser, AnArraySizePastTheRegisterFileIsRefused) {
  // The limit is the register count divided by the registers per element, rounded down. For vertex
  // constants 256 / 3 gives 85 and 256 / 4 gives 64; for pixel constants 224 / 4 gives 56. Three
  // times 715827883 is 2147483649, past a signed 32-bit integer, so checking the product could
  // miss it. The twenty-digit size does not fit 64 bits either. A negative size gives capacity 0
  // without a message.
  const struct {
    const char* element;
    const char* type;
    const char* size;
    int capacity;  // -1: refused with the message
    const char* message;
  } cases[] = {
      {"VertexShaderConstant", "Float4Array", "256", 256, nullptr},
      {"VertexShaderConstant", "Float4Array", "257", -1, "Find 257; Expected Integer from 0 to 256"},
      {"VertexShaderConstant", "MatrixArray4x3", "85", 255, nullptr},
      {"VertexShaderConstant", "MatrixArray4x3", "715827883", -1, "Find 715827883; Expected Integer from 0 to 85"},
      {"VertexShaderConstant", "MatrixArray", "99999999999999999999", -1, "Expected Integer from 0 to 64"},
      {"PixelShaderConstant", "Float4Array", "224", 224, nullptr},
      {"PixelShaderConstant", "Float4Array", "225", -1, "Find 225; Expected Integer from 0 to 224"},
      {"PixelShaderConstant", "MatrixArray", "57", -1, "Find 57; Expected Integer from 0 to 56"},
      {"VertexShaderConstant", "Float4Array", "-4", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.type + " " + c.size);
    EffectParser parser;
    Effect effect;
    const std::string text = OnePass(std::string("<") + c.element + " Type='" + c.type + "' ArraySize='" + c.size +
                                     "' Value='Variable:Big'/>");
    parser.Parse(text.data(), text.size(), &effect);
    Technique& technique = effect.m_Techniques.at(0);
    // The two element names differ in their first letter, which picks the constant list and the
    // register counter to check.
    const bool vertex = c.element[0] == 'V';
    const EffectPass& pass = technique.GetPass(0);
    if (c.capacity < 0) {
      ASSERT_EQ(parser.Messages.size(), 1u);
      EXPECT_NE(parser.Messages[0].find(std::string(c.element) + "->ArraySize: "), std::string::npos)
          << parser.Messages[0];
      EXPECT_NE(parser.Messages[0].find(c.message), std::string::npos) << parser.Messages[0];
      EXPECT_TRUE(vertex ? pass.m_VertexShaderConstants.empty() : pass.m_PixelShaderConstants.empty());
      // A refused array must take no registers, or the constants after it would move away from
      // where they belong.
      EXPECT_EQ(vertex ? parser.VertexConstantRegister : parser.PixelConstantRegister, 0) << "the counter stays";
    } else {
      EXPECT_TRUE(parser.Messages.empty()) << ::testing::PrintToString(parser.Messages);
      ASSERT_NE(technique.GetVariable("Big"), nullptr);
      // The capacity is again in vectors, so 85 matrices of type MatrixArray4x3 give 255.
      EXPECT_EQ(technique.GetVariable("Big")->m_dwCapacity, DWORD(c.capacity));
    }
  }
}

// Offsets grow by the size of each accepted element, 12 bytes for FLOAT3 and 8 for FLOAT2, and
// start again at 0 in a new stream. Usage indices run on across streams, so the texture coordinate
// in the second stream has index 1.
TEST(EffectParser, DeclarationsLayOutStreamsAndCountUsages) {
  EffectParser parser;
  Effect effect;
  const std::string text = OnePass(
      "<VertexShader><Declaration>"
      "<Stream><Register Number='0' Type='FLOAT3' Semantics='Position'/>"
      "<Register Number='1' Type='float3' Semantics='Normal'/>"
      "<Register Number='2' Type='Float2' Semantics='TexCoord'/></Stream>"
      "<Stream><Register Number='3' Type='Float2' Semantics='TexCoord'/>"
      "<Register Number='4' Type='Color' Semantics='Colour'/>"
      "<Register Number='5' Type='Float4' Semantics='Tangent'/></Stream>"
      "</Declaration></VertexShader>");
  parser.Parse(text.data(), text.size(), &effect);
  ASSERT_EQ(parser.Messages.size(), 1u);  // the unknown usage
  // Six elements are written in the text and one is rejected; the sixth entry here is the end
  // marker.
  ASSERT_EQ(parser.DeclElements.size(), 6u);
  struct Expected {
    WORD stream, offset;
    BYTE type, usage, usageIndex;
  } expected[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                  {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                  {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                  {1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1},
                  // The rejected "Colour" counted as a position: the tangent still comes at offset 8.
                  {1, 8, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TANGENT, 0}};
  for (size_t i = 0; i < 5; ++i) {
    const D3DVERTEXELEMENT9& e = parser.DeclElements[i];
    EXPECT_EQ(e.Stream, expected[i].stream) << i;
    EXPECT_EQ(e.Offset, expected[i].offset) << i;
    EXPECT_EQ(e.Type, expected[i].type) << i;
    EXPECT_EQ(e.Usage, expected[i].usage) << i;
    EXPECT_EQ(e.UsageIndex, expected[i].usageIndex) << i;
  }
  // Direct3D finds the end of a declaration by this closing element, so it has to stay last.
  EXPECT_EQ(parser.DeclElements[5].Stream, 0xFF);
  EXPECT_EQ(parser.DeclElements[5].Type, D3DDECLTYPE_UNUSED);
  // The semantic names are kept as written, with the rejected one among them. This list therefore
  // does not run parallel to DeclElements: Tangent is entry 5 here and entry 4 there.
  EXPECT_EQ(parser.DeclSemantics,
            (std::vector<std::string>{"Position", "Normal", "TexCoord", "TexCoord", "Colour", "Tangent"}));
  // One count is the real position and the other the rejected "Colour".
  EXPECT_EQ(parser.DeclUsageIndices[D3DDECLUSAGE_POSITION], 2u);
}

TEST(EffectParser, ShaderErrorsShowTheirSourceLineAndColumn) {
  std::string source;
  for (int i = 1; i <= 14; ++i) source += "line " + std::to_string(i) + (i == 12 ? "\r\r\n" : "\n");
  std::string errors =
      "memory(12,5): error X3004: undeclared identifier\r\n\r\nwarning without a place\n"
      "memory(40,2): error X1000: beyond the text\nnote (1,1) without a colon\n";
  EXPECT_EQ(FormatShaderErrors(source, errors),
            "memory(12,5): error X3004: undeclared identifier\n"
            "line 12\n"
            "     ^\n"
            "memory(40,2): error X1000: beyond the text\n");
  EXPECT_EQ(FormatShaderErrors("", ""), "");
}

// Code without a Type goes to the assembler, and a quote outside a comment is refused first, with
// the line of the first quote. The column is 1 even where the quote stands further right, as in
// the second case. Quotes behind // or ; are comment text and do not count.
TEST(EffectParser, AssemblyWithQuotesIsRefusedBeforeTheAssemblerSeesIt) {
  struct Case {
    const char* program;
    const char* line;  // empty: no quote error
  } cases[] = {{"vs_1_1\n\"abc", "(2,1)"},
               {"vs_1_1\ndcl_position v0\nmov oPos, 'v0", "(3,1)"},
               {"vs_1_1\n\"abc\n\"", "(2,1)"},
               {"vs_1_1\ndcl_position v0\nk\x1d\"N\"", "(3,1)"},
               {"vs_1_1\n// don't\n; \"quoted\nmov oPos, v0", ""}};
  for (const Case& c : cases) {
    Effect effect;
    std::vector<std::string> messages =
        Parse(OnePass(std::string("<PixelShader><Code><![CDATA[") + c.program + "]]></Code></PixelShader>"), effect);
    // The last case must give a message as well, only not the one about quotes.
    ASSERT_FALSE(messages.empty()) << c.program;
    bool quote = messages[0].find("error X5000: quotes are not assembly") != std::string::npos;
    EXPECT_EQ(quote, *c.line != 0) << messages[0];
    if (quote) { EXPECT_NE(messages[0].find(c.line), std::string::npos) << messages[0]; }
  }
}
