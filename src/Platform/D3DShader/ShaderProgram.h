// Translated Direct3D 9 shaders: the GLSL body of one stage with what the device needs to run it
// under Direct3D's rules (register files, sampler units, inputs and outputs by semantic), the
// compiled-shader blob that D3DXCompileShader hands out, and the link step that joins a vertex
// and a pixel stage into two GLSL 3.30 sources.
//
// Conventions of the generated GLSL:
// - Constant registers are register-file arrays: a uniform array per file (float4 c, int4 i,
//   bool b) whose element k holds register `ranges` maps to. HLSL programs use the identity
//   mapping (element N is cN); assembled programs use a compacted array.
// - Vertex inputs are `in` attributes at the locations listed in `inputs`; the device binds the
//   declaration element of the same usage and usage index there.
// - Stage interfaces are private globals (hm_in_<SEM>, hm_out_<SEM>); Link() writes the real
//   varyings between them, so stages match by semantic whatever their names and widths.
// - The vertex stage's POSITION output is Direct3D clip space; Link() converts it the way the
//   fixed-function path does (y flip, pixel-centre offset, depth bias, z 0..w to -w..w when the
//   GL clip range is -1..1), from the uniform hm_VsFix the device fills.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace d3dshader {

enum class Stage : uint8_t { Vertex = 0, Pixel = 1 };

// D3DXREGISTER_SET order.
enum class RegisterSet : uint8_t { Bool = 0, Int4 = 1, Float4 = 2, Sampler = 3 };

// D3DXPARAMETER_CLASS and D3DXPARAMETER_TYPE values.
enum ParamClass : uint8_t { kScalar = 0, kVector = 1, kMatrixRows = 2, kMatrixColumns = 3, kObject = 4, kStruct = 5 };
enum ParamType : uint8_t {
  kVoid = 0, kBool = 1, kInt = 2, kFloat = 3, kString = 4, kTexture = 5, kTexture1D = 6, kTexture2D = 7,
  kTexture3D = 8, kTextureCube = 9, kSampler = 10, kSampler1D = 11, kSampler2D = 12, kSampler3D = 13,
  kSamplerCube = 14, kPixelShader = 15, kVertexShader = 16
};

// One top-level constant of a program (what ID3DXConstantTable reports).
struct Constant {
  std::string name;
  std::string semantic;
  RegisterSet set = RegisterSet::Float4;
  uint32_t reg = 0, regCount = 0;
  ParamClass cls = kVector;
  ParamType type = kFloat;
  uint32_t rows = 1, columns = 1, elements = 1;  // a struct: 1 row, columns all its members' values
  std::vector<float> defaults;  // rows*columns*elements values in declared order, or empty
  // A struct's members, registers absolute (those of its first element when it is an array).
  std::vector<Constant> members;
};

// A register-file uniform array and which registers its elements hold.
struct UniformFile {
  enum Kind : uint8_t { Float4 = 0, Int4 = 1, BoolVec = 2 /* uvec4, x used */, Bool = 3 /* bool[] */ };
  std::string name;
  Kind kind = Float4;
  uint32_t size = 0;  // array length
  struct Range {
    uint32_t slot, reg, count;
  };
  std::vector<Range> ranges;
};

struct SamplerBinding {
  std::string name;   // GLSL uniform
  uint32_t reg = 0;   // sN
  uint8_t dim = 2;    // 1, 2, 3 or 6 (cube)
};

// A stage input or output. usage/usageIndex are D3DDECLUSAGE values; special outputs use
// POSITION (0), PSIZE (4), FOG (11), DEPTH (12) and inputs VPOS/VFACE are kUsageVPos/kUsageVFace.
struct Signature {
  uint8_t usage = 0, usageIndex = 0;
  uint8_t components = 4;  // width of the private variable (1..4)
  bool isInt = false;
  uint32_t location = 0;   // vertex inputs only
  std::string glslName;    // private variable (or attribute) name
};
enum : uint8_t { kUsageVPos = 200, kUsageVFace = 201, kUsageEyeW = 202 /* clip-space w, for table fog */ };

// The GLSL version the device links programs as; the translators write bodies for it and the
// HLSL compiler checks them as it, so that what the device refuses fails at compile time.
const int kGlslVersion = 330;

struct Program {
  Stage stage = Stage::Vertex;
  uint32_t version = 0;  // Direct3D version token (D3DVS_VERSION / D3DPS_VERSION)
  bool fromHlsl = false;
  std::string body;      // GLSL without #version; entry function hm_vs_main / hm_ps_main
  std::vector<Signature> inputs, outputs;
  std::vector<UniformFile> uniforms;
  std::vector<SamplerBinding> samplers;
  std::vector<Constant> constants;
  bool bodyWritesGlPosition = false;  // the program wrote gl_Position itself (SV_Position)
};

using ProgramPtr = std::shared_ptr<const Program>;

// Semantic text ("TEXCOORD3", "COLOR", "SV_Target1", "VPOS") to usage and index; false when the
// text is not a Direct3D 9 semantic.
bool ParseSemantic(const std::string& text, uint8_t* usage, uint8_t* index);
std::string SemanticName(uint8_t usage, uint8_t index);

// ---------------------------------------------------------------------------------------------
// Compiling

struct Macro {
  std::string name, definition;
};

// Resolves #include: returns false when the file cannot be opened.
struct IncludeHandler {
  virtual ~IncludeHandler() = default;
  virtual bool Open(bool system, const std::string& name, std::string* contents) = 0;
};

struct CompileResult {
  ProgramPtr program;     // null on failure
  std::string messages;   // "file(line,col): error X....: text" lines, warnings included
};

// HLSL through glslang and SPIR-V to GLSL. profile: vs_1_1..vs_3_0, ps_1_1..ps_3_0 (also _2_a,
// _2_b, _2_sw). Results are cached by source, entry, profile, macros and include contents.
CompileResult CompileHlsl(const std::string& source, const std::string& fileName, const std::vector<Macro>& macros,
                          IncludeHandler* include, const std::string& entry, const std::string& profile);

struct ScanResult;

// The members a constant of user struct `name` has (registers from 0) and the values of one
// element; false with *why set when the name is no struct or a member no constant can hold.
bool StructMembers(const ScanResult& scan, const std::string& name, std::vector<Constant>* members, uint32_t* values,
                   std::string* why);

// Translations made so far (cache misses of CompileHlsl and ProgramFromTokens).
uint32_t TranslationCount();

// Preprocesses text with the macros and includes; used by the effect reader. False on error
// (messages set).
bool Preprocess(const std::string& source, const std::string& fileName, const std::vector<Macro>& macros,
                IncludeHandler* include, std::string* output, std::string* messages);

// Shader assembly to Direct3D 9 bytecode (MojoShader's assembler).
bool Assemble(const std::string& source, const std::string& fileName, const std::vector<Macro>& macros,
              IncludeHandler* include, std::vector<uint32_t>* bytecode, std::string* messages);

// Length in DWORDs of a Direct3D 9 token stream up to and including the end token; 0 when it is
// not one (bad version token, no end token within maxTokens).
size_t BytecodeLength(const uint32_t* tokens, size_t maxTokens);

// A shader as CreateVertexShader/CreatePixelShader receive it: our compiled blob or real
// bytecode (translated through MojoShader, cached). Null with a message when it cannot be used
// for the stage.
ProgramPtr ProgramFromTokens(const uint32_t* tokens, Stage stage, std::string* message);

// The blob: a valid Direct3D 9 token stream (version token, comment blocks carrying the
// serialised program, end token), so version and size queries work on it.
std::vector<uint32_t> SerializeProgram(const Program& p);
// Deserialises when tokens are our blob; null otherwise.
ProgramPtr DeserializeProgram(const uint32_t* tokens, size_t count);

// The constant table inside a blob or real bytecode (CTAB comment); false when there is none.
bool ConstantsFromTokens(const uint32_t* tokens, size_t count, std::vector<Constant>* out);

// ---------------------------------------------------------------------------------------------
// Linking

// Uniform blocks of the wrappers (plain uniform arrays, filled by the device per draw):
//   vec4 hm_VsFix[8]: [0] xy pixel-centre offset per w (NDC), z depth bias per w, w 1 when GL
//                         clip z is 0..1 (else z is mapped from 0..w to -w..w)
//                     [1] x point size used when the program writes no PSIZE
//                     [2..7] user clip planes in clip space (gl_ClipDistance; the device
//                         enables the ones in use)
//   vec4 hm_PsFix[4]: [0] fog colour; [1] fog start, end, density, mode (0 off, 1 from the FOG
//                         output, 2 table linear, 3 table exp, 4 table exp2)
//                     [2] x alpha function (D3DCMP_*, 0 = test off), y reference 0..255,
//                         z 1 = table fog on eye w rather than depth
//                     (the mode, the function and the w choice are compiled in from LinkOptions;
//                     the device still fills them)
constexpr int kVsFixCount = 8;
constexpr int kPsFixCount = 4;

// What the other side of a stage is when it is the fixed-function pipeline: the GLSL names of
// its varyings by semantic (COLOR0 "vDiffuse", TEXCOORD0 "vTex0", ...).
struct PeerVarying {
  uint8_t usage, usageIndex;
  std::string name;
  uint8_t components;
  bool flat = false;  // declared flat on the other side (flat shading)
};

struct LinkedSources {
  std::string vertex, fragment;
};

// What the wrappers compile in: states that would otherwise cost every vertex or pixel (a
// discard disables early depth writes; written clip distances make the rasteriser clip; a
// software rasteriser runs every side of a branch on a uniform, so a fog or alpha formula
// chosen at run time costs all of them). The values themselves still come from hm_VsFix /
// hm_PsFix.
struct LinkOptions {
  // D3DCMP_* of an enabled alpha test, 0 without one (ALWAYS is no test).
  uint8_t alphaFunc = 0;
  // hm_PsFix[1].w's meaning: 0 no fog, 1 the FOG varying, 2 table linear, 3 exp, 4 exp2.
  uint8_t fogMode = 0;
  bool fogEyeW = false;  // table fog on eye w rather than depth
  uint8_t clipPlanes = 0;  // D3DRS_CLIPPLANEENABLE bits written to gl_ClipDistance
  bool flat = false;       // D3DSHADE_FLAT: colours from the first vertex
  // Model 1 pixel shaders: per texture coordinate set, the 1-based component its reads divide
  // by (D3DTTFF_PROJECTED), 0 for none.
  uint8_t projected[8] = {};
  bool srgbWrite = false;  // D3DRS_SRGBWRITEENABLE on a target that takes it: colours leave encoded
};
using FragmentOptions = LinkOptions;

// A GLSL expression of the sRGB encoding of a linear vec3 expression (clamped to 0..1), as
// colours are written to a target with sRGB writes on.
std::string SrgbEncode(const std::string& rgb);

// Both stages programmable.
LinkedSources Link(const Program& vs, const Program& ps, const LinkOptions& options = {});
// Programmable vertex stage feeding fixed-function fragment code that reads `peer` varyings.
std::string LinkVertexForPeer(const Program& vs, const std::vector<PeerVarying>& peer, const LinkOptions& options = {});
// Programmable pixel stage fed by fixed-function vertex code that writes `peer` varyings.
std::string LinkFragmentForPeer(const Program& ps, const std::vector<PeerVarying>& peer,
                                const FragmentOptions& options = {});

}  // namespace d3dshader
