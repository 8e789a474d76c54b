/*
 * Turns effect source text into a working ID3DXEffect and runs it against a Direct3D 9 device.
 * D3DXCreateEffect makes an Effect, whose Build preprocesses and scans the text, creates the
 * parameters, then resolves sampler blocks and pass states against them, compiling shaders on the
 * way. Setters only change values held in memory; BeginPass and CommitChanges send a pass's
 * states, shaders and constants to the device. Begin first records the device states the technique
 * touches, and End puts them back. Handles are addresses of the effect's own objects, so those
 * objects must not move once built.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "D3DShader/HlslScan.h"
#include "D3DShader/ShaderProgram.h"
#include "D3DX9/D3DX9Effect.h"
#include "D3DX9/D3DXShaderInternal.h"
#include "Windows/FloatBits.h"

namespace d3dx {
namespace {

using d3dshader::Token;

std::string Upper(const std::string& s) {
  std::string u;
  // toupper is undefined for negative arguments, which a plain char above 127 can be, hence the
  // cast to unsigned char first.
  for (char c : s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// ---------------------------------------------------------------------------------------------
// State names and their value names

enum class StateKind { Render, Stage, Sampler, Texture, SamplerRef, VertexShader, PixelShader };
// Decides how a value becomes the DWORD the device takes: Float passes its bit pattern, Color
// packs four channels, and the others end up as integers. ReadStates applies this to literals and
// StateDword applies it to values read from a parameter.
enum class ValueKind { Int, Bool, Float, Color, Enum };

// One row of the state table. Each PassState keeps a pointer to its row instead of a copy, so rows
// must outlive the effects; the static kStates array gives them that lifetime.
struct StateInfo {
  const char* name;
  StateKind kind;
  // A D3DRS_, D3DTSS_ or D3DSAMP_ number, depending on kind. It is 0 for textures, samplers and
  // shaders, which are set through device calls that take no state number.
  DWORD type;
  ValueKind value;
  // Key of a table in EnumValue, or null when the value kind is not Enum. ReadStates tests it for
  // null before it tries to read value names.
  const char* enumTable;
};

// FindState returns the first row that matches, so names must stay unique ignoring case. A new
// Enum row also needs its table in EnumValue, otherwise its value names will not resolve.
const StateInfo kStates[] = {
    {"ZEnable", StateKind::Render, D3DRS_ZENABLE, ValueKind::Enum, "zb"},
    {"FillMode", StateKind::Render, D3DRS_FILLMODE, ValueKind::Enum, "fill"},
    {"ShadeMode", StateKind::Render, D3DRS_SHADEMODE, ValueKind::Enum, "shade"},
    {"ZWriteEnable", StateKind::Render, D3DRS_ZWRITEENABLE, ValueKind::Bool, nullptr},
    {"AlphaTestEnable", StateKind::Render, D3DRS_ALPHATESTENABLE, ValueKind::Bool, nullptr},
    {"LastPixel", StateKind::Render, D3DRS_LASTPIXEL, ValueKind::Bool, nullptr},
    {"SrcBlend", StateKind::Render, D3DRS_SRCBLEND, ValueKind::Enum, "blend"},
    {"DestBlend", StateKind::Render, D3DRS_DESTBLEND, ValueKind::Enum, "blend"},
    {"CullMode", StateKind::Render, D3DRS_CULLMODE, ValueKind::Enum, "cull"},
    {"ZFunc", StateKind::Render, D3DRS_ZFUNC, ValueKind::Enum, "cmp"},
    {"AlphaRef", StateKind::Render, D3DRS_ALPHAREF, ValueKind::Int, nullptr},
    {"AlphaFunc", StateKind::Render, D3DRS_ALPHAFUNC, ValueKind::Enum, "cmp"},
    {"DitherEnable", StateKind::Render, D3DRS_DITHERENABLE, ValueKind::Bool, nullptr},
    {"AlphaBlendEnable", StateKind::Render, D3DRS_ALPHABLENDENABLE, ValueKind::Bool, nullptr},
    {"FogEnable", StateKind::Render, D3DRS_FOGENABLE, ValueKind::Bool, nullptr},
    {"SpecularEnable", StateKind::Render, D3DRS_SPECULARENABLE, ValueKind::Bool, nullptr},
    {"FogColor", StateKind::Render, D3DRS_FOGCOLOR, ValueKind::Color, nullptr},
    {"FogTableMode", StateKind::Render, D3DRS_FOGTABLEMODE, ValueKind::Enum, "fog"},
    {"FogStart", StateKind::Render, D3DRS_FOGSTART, ValueKind::Float, nullptr},
    {"FogEnd", StateKind::Render, D3DRS_FOGEND, ValueKind::Float, nullptr},
    {"FogDensity", StateKind::Render, D3DRS_FOGDENSITY, ValueKind::Float, nullptr},
    {"RangeFogEnable", StateKind::Render, D3DRS_RANGEFOGENABLE, ValueKind::Bool, nullptr},
    {"StencilEnable", StateKind::Render, D3DRS_STENCILENABLE, ValueKind::Bool, nullptr},
    {"StencilFail", StateKind::Render, D3DRS_STENCILFAIL, ValueKind::Enum, "stencilop"},
    {"StencilZFail", StateKind::Render, D3DRS_STENCILZFAIL, ValueKind::Enum, "stencilop"},
    {"StencilPass", StateKind::Render, D3DRS_STENCILPASS, ValueKind::Enum, "stencilop"},
    {"StencilFunc", StateKind::Render, D3DRS_STENCILFUNC, ValueKind::Enum, "cmp"},
    {"StencilRef", StateKind::Render, D3DRS_STENCILREF, ValueKind::Int, nullptr},
    {"StencilMask", StateKind::Render, D3DRS_STENCILMASK, ValueKind::Int, nullptr},
    {"StencilWriteMask", StateKind::Render, D3DRS_STENCILWRITEMASK, ValueKind::Int, nullptr},
    {"TextureFactor", StateKind::Render, D3DRS_TEXTUREFACTOR, ValueKind::Color, nullptr},
    {"Clipping", StateKind::Render, D3DRS_CLIPPING, ValueKind::Bool, nullptr},
    {"Lighting", StateKind::Render, D3DRS_LIGHTING, ValueKind::Bool, nullptr},
    {"Ambient", StateKind::Render, D3DRS_AMBIENT, ValueKind::Color, nullptr},
    {"FogVertexMode", StateKind::Render, D3DRS_FOGVERTEXMODE, ValueKind::Enum, "fog"},
    {"ColorVertex", StateKind::Render, D3DRS_COLORVERTEX, ValueKind::Bool, nullptr},
    {"LocalViewer", StateKind::Render, D3DRS_LOCALVIEWER, ValueKind::Bool, nullptr},
    {"NormalizeNormals", StateKind::Render, D3DRS_NORMALIZENORMALS, ValueKind::Bool, nullptr},
    {"DiffuseMaterialSource", StateKind::Render, D3DRS_DIFFUSEMATERIALSOURCE, ValueKind::Enum, "mcs"},
    {"SpecularMaterialSource", StateKind::Render, D3DRS_SPECULARMATERIALSOURCE, ValueKind::Enum, "mcs"},
    {"AmbientMaterialSource", StateKind::Render, D3DRS_AMBIENTMATERIALSOURCE, ValueKind::Enum, "mcs"},
    {"EmissiveMaterialSource", StateKind::Render, D3DRS_EMISSIVEMATERIALSOURCE, ValueKind::Enum, "mcs"},
    {"ClipPlaneEnable", StateKind::Render, D3DRS_CLIPPLANEENABLE, ValueKind::Int, nullptr},
    {"PointSize", StateKind::Render, D3DRS_POINTSIZE, ValueKind::Float, nullptr},
    {"ColorWriteEnable", StateKind::Render, D3DRS_COLORWRITEENABLE, ValueKind::Int, nullptr},
    {"BlendOp", StateKind::Render, D3DRS_BLENDOP, ValueKind::Enum, "blendop"},
    {"ScissorTestEnable", StateKind::Render, D3DRS_SCISSORTESTENABLE, ValueKind::Bool, nullptr},
    {"SlopeScaleDepthBias", StateKind::Render, D3DRS_SLOPESCALEDEPTHBIAS, ValueKind::Float, nullptr},
    {"DepthBias", StateKind::Render, D3DRS_DEPTHBIAS, ValueKind::Float, nullptr},
    {"SeparateAlphaBlendEnable", StateKind::Render, D3DRS_SEPARATEALPHABLENDENABLE, ValueKind::Bool, nullptr},
    {"SrcBlendAlpha", StateKind::Render, D3DRS_SRCBLENDALPHA, ValueKind::Enum, "blend"},
    {"DestBlendAlpha", StateKind::Render, D3DRS_DESTBLENDALPHA, ValueKind::Enum, "blend"},
    {"BlendOpAlpha", StateKind::Render, D3DRS_BLENDOPALPHA, ValueKind::Enum, "blendop"},
    {"BlendFactor", StateKind::Render, D3DRS_BLENDFACTOR, ValueKind::Color, nullptr},
    {"SRGBWriteEnable", StateKind::Render, D3DRS_SRGBWRITEENABLE, ValueKind::Bool, nullptr},
    {"ColorOp", StateKind::Stage, D3DTSS_COLOROP, ValueKind::Enum, "top"},
    {"ColorArg0", StateKind::Stage, D3DTSS_COLORARG0, ValueKind::Enum, "ta"},
    {"ColorArg1", StateKind::Stage, D3DTSS_COLORARG1, ValueKind::Enum, "ta"},
    {"ColorArg2", StateKind::Stage, D3DTSS_COLORARG2, ValueKind::Enum, "ta"},
    {"AlphaOp", StateKind::Stage, D3DTSS_ALPHAOP, ValueKind::Enum, "top"},
    {"AlphaArg0", StateKind::Stage, D3DTSS_ALPHAARG0, ValueKind::Enum, "ta"},
    {"AlphaArg1", StateKind::Stage, D3DTSS_ALPHAARG1, ValueKind::Enum, "ta"},
    {"AlphaArg2", StateKind::Stage, D3DTSS_ALPHAARG2, ValueKind::Enum, "ta"},
    {"ResultArg", StateKind::Stage, D3DTSS_RESULTARG, ValueKind::Enum, "ta"},
    {"TexCoordIndex", StateKind::Stage, D3DTSS_TEXCOORDINDEX, ValueKind::Int, nullptr},
    {"TextureTransformFlags", StateKind::Stage, D3DTSS_TEXTURETRANSFORMFLAGS, ValueKind::Enum, "ttff"},
    {"AddressU", StateKind::Sampler, D3DSAMP_ADDRESSU, ValueKind::Enum, "taddress"},
    {"AddressV", StateKind::Sampler, D3DSAMP_ADDRESSV, ValueKind::Enum, "taddress"},
    {"AddressW", StateKind::Sampler, D3DSAMP_ADDRESSW, ValueKind::Enum, "taddress"},
    {"BorderColor", StateKind::Sampler, D3DSAMP_BORDERCOLOR, ValueKind::Color, nullptr},
    {"MagFilter", StateKind::Sampler, D3DSAMP_MAGFILTER, ValueKind::Enum, "texf"},
    {"MinFilter", StateKind::Sampler, D3DSAMP_MINFILTER, ValueKind::Enum, "texf"},
    {"MipFilter", StateKind::Sampler, D3DSAMP_MIPFILTER, ValueKind::Enum, "texf"},
    {"MipMapLodBias", StateKind::Sampler, D3DSAMP_MIPMAPLODBIAS, ValueKind::Float, nullptr},
    {"MaxMipLevel", StateKind::Sampler, D3DSAMP_MAXMIPLEVEL, ValueKind::Int, nullptr},
    {"MaxAnisotropy", StateKind::Sampler, D3DSAMP_MAXANISOTROPY, ValueKind::Int, nullptr},
    {"SRGBTexture", StateKind::Sampler, D3DSAMP_SRGBTEXTURE, ValueKind::Bool, nullptr},
    {"Texture", StateKind::Texture, 0, ValueKind::Int, nullptr},
    {"Sampler", StateKind::SamplerRef, 0, ValueKind::Int, nullptr},
    {"VertexShader", StateKind::VertexShader, 0, ValueKind::Int, nullptr},
    {"PixelShader", StateKind::PixelShader, 0, ValueKind::Int, nullptr},
};

// Matches without regard to case, so "zenable" finds the ZEnable row. Unknown names give null,
// which ReadStates reports as an error.
const StateInfo* FindState(const std::string& name) {
  std::string u = Upper(name);
  for (const StateInfo& s : kStates)
    if (Upper(s.name) == u) return &s;
  return nullptr;
}

// The table keys are upper case, so the name is upper-cased before the search: "ccw" in the "cull"
// table gives 3. On failure the result is false and *out is left as it was, so callers must check
// before using it.
bool EnumValue(const char* table, const std::string& name, DWORD* out) {
  // Built once, on the first call, and then shared by all effects. The numbers must equal the
  // Direct3D 9 enumeration values, because they go to the device unchanged.
  static const std::map<std::string, std::map<std::string, DWORD>> kTables = {
      {"zb", {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}}},
      {"fill", {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}}},
      {"shade", {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}}},
      {"blend", {{"ZERO", 1}, {"ONE", 2}, {"SRCCOLOR", 3}, {"INVSRCCOLOR", 4}, {"SRCALPHA", 5}, {"INVSRCALPHA", 6},
                 {"DESTALPHA", 7}, {"INVDESTALPHA", 8}, {"DESTCOLOR", 9}, {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11},
                 {"BOTHSRCALPHA", 12}, {"BOTHINVSRCALPHA", 13}, {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15}}},
      {"cull", {{"NONE", 1}, {"CW", 2}, {"CCW", 3}}},
      {"cmp", {{"NEVER", 1}, {"LESS", 2}, {"EQUAL", 3}, {"LESSEQUAL", 4}, {"GREATER", 5}, {"NOTEQUAL", 6},
               {"GREATEREQUAL", 7}, {"ALWAYS", 8}}},
      {"fog", {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}}},
      {"stencilop", {{"KEEP", 1}, {"ZERO", 2}, {"REPLACE", 3}, {"INCRSAT", 4}, {"DECRSAT", 5}, {"INVERT", 6},
                     {"INCR", 7}, {"DECR", 8}}},
      {"mcs", {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}}},
      {"blendop", {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}}},
      {"top", {{"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4}, {"MODULATE2X", 5},
               {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8}, {"ADDSIGNED2X", 9}, {"SUBTRACT", 10},
               {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12}, {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14},
               {"BLENDTEXTUREALPHAPM", 15}, {"BLENDCURRENTALPHA", 16}, {"PREMODULATE", 17},
               {"MODULATEALPHA_ADDCOLOR", 18}, {"MODULATECOLOR_ADDALPHA", 19}, {"MODULATEINVALPHA_ADDCOLOR", 20},
               {"MODULATEINVCOLOR_ADDALPHA", 21}, {"BUMPENVMAP", 22}, {"BUMPENVMAPLUMINANCE", 23},
               {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26}}},
      {"ta", {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3}, {"SPECULAR", 4}, {"TEMP", 5},
              {"CONSTANT", 6}, {"COMPLEMENT", 0x10}, {"ALPHAREPLICATE", 0x20}}},
      {"taddress", {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}}},
      {"texf", {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}, {"PYRAMIDALQUAD", 6},
                {"GAUSSIANQUAD", 7}}},
      {"ttff", {{"DISABLE", 0}, {"COUNT1", 1}, {"COUNT2", 2}, {"COUNT3", 3}, {"COUNT4", 4}, {"PROJECTED", 256}}},
  };
  auto t = kTables.find(table);
  if (t == kTables.end()) return false;
  auto v = t->second.find(Upper(name));
  if (v == t->second.end()) return false;
  *out = v->second;
  return true;
}

// Packs red, green, blue, alpha floats into the 0xAARRGGBB layout of a D3DCOLOR. Missing colour
// channels count as 0 and missing alpha as 1, so {1, 0.5, 0} gives alpha 255, red 255, green 128
// and blue 0: 0xFFFF8000.
DWORD ColorFromFloats(const float* v, size_t n) {
  auto ch = [&](size_t i, float def) {
    float f = i < n ? v[i] : def;
    // The clamp keeps the scaled channel within 0 to 255; a larger number would spill into the
    // neighbouring channel once shifted.
    f = std::min(1.f, std::max(0.f, f));
    return static_cast<DWORD>(f * 255.f + 0.5f);
  };
  return (ch(3, 1.f) << 24) | (ch(0, 0.f) << 16) | (ch(1, 0.f) << 8) | ch(2, 0.f);
}

// Numbers (with signs) and booleans of a token list.
std::vector<float> Numbers(const std::vector<Token>& tokens) {
  // Nothing is evaluated here: identifiers and punctuation are passed over and the numbers are
  // gathered in order. "float4(1, -0.5, 0, 1)" gives {1, -0.5, 0, 1}, since the constructor's name
  // is a token of its own and not a number. A list with no number gives an empty result.
  std::vector<float> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == Token::Number) {
      float v = std::strtof(t.text.c_str(), nullptr);
      // A second character of x marks a hexadecimal literal, which is read as an unsigned integer
      // and then converted, so 0x10 gives 16.
      if (t.text.size() > 2 && (t.text[1] == 'x' || t.text[1] == 'X'))
        v = static_cast<float>(std::strtoul(t.text.c_str(), nullptr, 16));
      // The sign is a separate token, so the token before the number decides whether it is
      // negated.
      if (i > 0 && tokens[i - 1].text == "-") v = -v;
      out.push_back(v);
    } else if (Upper(t.text) == "TRUE") {
      out.push_back(1.f);
    } else if (Upper(t.text) == "FALSE") {
      out.push_back(0.f);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The effect

struct Param;

// A state's value in one of two forms: a literal already converted to a DWORD, or a link to a
// numeric parameter. The link is followed at each Apply, so a changed parameter reaches the device
// at the next BeginPass or CommitChanges.
struct StateValue {
  bool fromParam = false;
  // Points into the effect's params_ and is not owned.
  Param* param = nullptr;
  DWORD value = 0;
};

// One assignment from a pass or a sampler block, already resolved. Which fields matter depends on
// info->kind: value for render, stage and sampler states, object for textures and sampler
// references, shader for the two shader kinds. A null object or a shader of 0 stands for a NULL
// assignment.
struct PassState {
  const StateInfo* info = nullptr;
  DWORD index = 0;  // stage or sampler
  StateValue value;
  Param* object = nullptr;  // Texture / Sampler reference
  size_t shader = 0;        // 1-based index into the effect's shaders
};

// A parameter, an annotation, an array element or a struct member, all in the same form. Numbers
// of all types are kept as floats in one flat list owned by the outermost parameter; elements and
// members own none and refer to a slice of that list. The children sit in deques because appending
// to a deque leaves existing elements at their addresses, which serve as handles and parent links.
struct Param {
  std::string name, semantic;
  D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
  // An elements count of 0 means "not an array". A struct is described as one row whose columns
  // are all the values of one instance.
  UINT rows = 1, columns = 1, elements = 0;
  // Filled for parameters without a parent. It may be empty or short until the first write; Values
  // pads the copy it returns with zeros.
  std::vector<float> values;
  std::string str;
  // Holds one reference while not null; SetTexture swaps it.
  IDirect3DBaseTexture9* texture = nullptr;
  std::deque<Param> annotations;
  // The contents of a sampler's state block, sent to whichever sampler index the parameter is
  // bound to.
  std::vector<PassState> samplerStates;
  std::deque<Param> elementParams;
  std::deque<Param> members;  // a struct's (of an array of structs: each element's)
  // For an array of structs this is set although members is empty, because the members then hang
  // on each element.
  UINT structMembers = 0;
  // An element or a member: its values are a slice of its parent's, from offset.
  Param* parent = nullptr;
  // Counted in values, not bytes, and relative to the direct parent, not to the outermost
  // parameter.
  size_t offset = 0;
  bool element = false;
  bool numeric() const { return type == D3DXPT_BOOL || type == D3DXPT_INT || type == D3DXPT_FLOAT; }
  // A struct holds values although its own type is D3DXPT_VOID, so it passes this test but not
  // numeric(). Setters that go through Store therefore refuse a whole struct, while SetValue and
  // GetValue accept it.
  bool holdsValues() const { return numeric() || cls == D3DXPC_STRUCT; }
  // The length of the flat value list: a float4x4 array of 3 has 4 * 4 * 3 = 48 values, and a
  // non-array counts as one element.
  UINT count() const { return rows * columns * (elements ? elements : 1); }
};

// Ties a constant of a compiled shader to the parameter of the same name. The link is made once,
// when the shader is compiled, so Apply needs no lookup by name.
struct ShaderBinding {
  d3dshader::Constant constant;
  Param* param;
};

// A shader with all that Apply needs to set it up. The object holds one reference, dropped in the
// effect's destructor. The tokens are kept after creation because the pass descriptions point into
// them.
struct CompiledShader {
  bool pixel = false;
  IUnknown* object = nullptr;  // IDirect3DVertexShader9 / IDirect3DPixelShader9
  std::vector<uint32_t> tokens;
  std::vector<ShaderBinding> bindings;
};

struct Pass {
  std::string name;
  std::deque<Param> annotations;
  std::vector<PassState> states;
  // Both function pointers are borrowed from the tokens of a CompiledShader and stay null when the
  // pass compiles no shader of that kind.
  const DWORD* vsFunction = nullptr;
  const DWORD* psFunction = nullptr;
};

struct Technique {
  std::string name;
  std::deque<Param> annotations;
  std::deque<Pass> passes;
};

// One device state as it was when Begin ran. The kind numbers are shared by Remember, which reads
// the state, and RestoreStates, which writes it back, so a new kind has to be added to both.
struct Saved {
  int kind;  // 0 render, 1 stage, 2 sampler, 3 texture, 4 vs, 5 ps
  DWORD index, type, value;
  // Used by kinds 3 to 5. It carries the reference that the device's getter added, which
  // RestoreStates releases.
  IUnknown* object;
};

class Effect final : public ComObject<ID3DXEffect, IID_ID3DXEffect> {
 public:
  // Takes its own reference on the device, so the caller may release theirs while the effect
  // lives.
  explicit Effect(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }
  ~Effect() override {
    for (Param& p : params_) ReleaseTextures(p);
    for (CompiledShader& s : shaders_)
      if (s.object) s.object->Release();
    // Goes last, so the device is still held while the shaders created on it are released.
    device_->Release();
  }

  bool Build(const std::string& source, const D3DXMACRO* defines, ID3DXInclude* include, std::string* errors);


  HRESULT STDMETHODCALLTYPE GetDesc(D3DXEFFECT_DESC* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    d->Creator = "Hollowmere effect reader";
    d->Parameters = static_cast<UINT>(params_.size());
    d->Techniques = static_cast<UINT>(techniques_.size());
    d->Functions = functions_;
    return D3D_OK;
  }
  // The name and semantic pointers refer to strings inside the parameter, so they are valid while
  // the effect lives and the caller must not free them. An absent semantic is reported as null,
  // not as an empty string.
  HRESULT STDMETHODCALLTYPE GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* d) override {
    Param* p = ParamOf(h);
    if (!p || !d) return D3DERR_INVALIDCALL;
    d->Name = p->name.c_str();
    d->Semantic = p->semantic.empty() ? nullptr : p->semantic.c_str();
    d->Class = p->cls;
    d->Type = p->type;
    d->Rows = p->rows;
    d->Columns = p->columns;
    d->Elements = p->elements;
    d->Annotations = static_cast<UINT>(p->annotations.size());
    d->StructMembers = p->structMembers;
    d->Flags = 0;
    // Each value takes 4 bytes, so a float4x4 reports 64. Strings, textures and samplers report
    // the size of a pointer.
    d->Bytes = p->holdsValues() ? 4 * p->count() : static_cast<UINT>(sizeof(void*));
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* d) override {
    Technique* t = TechniqueOf(h);
    if (!t || !d) return D3DERR_INVALIDCALL;
    d->Name = t->name.c_str();
    d->Passes = static_cast<UINT>(t->passes.size());
    d->Annotations = static_cast<UINT>(t->annotations.size());
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* d) override {
    Pass* p = PassOf(h);
    if (!p || !d) return D3DERR_INVALIDCALL;
    d->Name = p->name.c_str();
    d->Annotations = static_cast<UINT>(p->annotations.size());
    d->pVertexShaderFunction = p->vsFunction;
    d->pPixelShaderFunction = p->psFunction;
    return D3D_OK;
  }

  // Without a parent the index runs over the top-level parameters, with one over the members of a
  // struct. An array of structs has no members of its own; ask for one of its elements first.
  D3DXHANDLE STDMETHODCALLTYPE GetParameter(D3DXHANDLE parent, UINT index) override {
    std::deque<Param>* scope = &params_;
    if (parent) {
      Param* p = ParamOf(parent);
      if (!p) return nullptr;
      scope = &p->members;
    }
    return index < scope->size() ? H(&(*scope)[index]) : nullptr;
  }
  // The name may be a path such as "s[1].v", resolved by Lookup. With a parent, the path starts
  // among that parent's members.
  D3DXHANDLE STDMETHODCALLTYPE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    if (!name) return nullptr;
    Param* scope = parent ? ParamOf(parent) : nullptr;
    if (parent && !scope) return nullptr;
    Param* p = Lookup(scope ? scope->members : params_, name);
    return p ? H(p) : nullptr;
  }
  // Semantics are compared without regard to case, unlike names. Only top-level parameters are
  // searched, so a call that gives a parent gets null.
  D3DXHANDLE STDMETHODCALLTYPE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
    if (parent || !semantic) return nullptr;
    std::string u = Upper(semantic);
    for (Param& p : params_)
      if (!p.semantic.empty() && Upper(p.semantic) == u) return H(&p);
    return nullptr;
  }
  // An array made of no elements and a plain parameter both have an elements count of 0, so any
  // index on them is refused by the range test.
  D3DXHANDLE STDMETHODCALLTYPE GetParameterElement(D3DXHANDLE h, UINT index) override {
    Param* p = ParamOf(h);
    if (!p || p->element || index >= p->elements) return nullptr;
    return H(&p->elementParams[index]);
  }
  D3DXHANDLE STDMETHODCALLTYPE GetTechnique(UINT index) override {
    return index < techniques_.size() ? H(&techniques_[index]) : nullptr;
  }
  // The comparison is exact and case matters; the first technique with that name is returned.
  D3DXHANDLE STDMETHODCALLTYPE GetTechniqueByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (Technique& t : techniques_)
      if (t.name == name) return H(&t);
    return nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetPass(D3DXHANDLE ht, UINT index) override {
    Technique* t = TechniqueOf(ht);
    return t && index < t->passes.size() ? H(&t->passes[index]) : nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetPassByName(D3DXHANDLE ht, LPCSTR name) override {
    Technique* t = TechniqueOf(ht);
    if (!t || !name) return nullptr;
    for (Pass& p : t->passes)
      if (p.name == name) return H(&p);
    return nullptr;
  }
  // The handle may belong to a parameter, a technique or a pass; AnnotationsOf tries them in that
  // order.
  D3DXHANDLE STDMETHODCALLTYPE GetAnnotation(D3DXHANDLE h, UINT index) override {
    std::deque<Param>* a = AnnotationsOf(h);
    return a && index < a->size() ? H(&(*a)[index]) : nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetAnnotationByName(D3DXHANDLE h, LPCSTR name) override {
    std::deque<Param>* a = AnnotationsOf(h);
    if (!a || !name) return nullptr;
    for (Param& p : *a)
      if (p.name == name) return H(&p);
    return nullptr;
  }

  // Takes raw memory laid out as the shader types are, 4 bytes per value, and converts it to the
  // float storage. Texture parameters expect the data to hold one interface pointer, which is
  // passed on to SetTexture so that the reference counts stay right.
  HRESULT STDMETHODCALLTYPE SetValue(D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    Param* p = ParamOf(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->type >= D3DXPT_TEXTURE && p->type <= D3DXPT_TEXTURECUBE) {
      if (bytes < sizeof(void*)) return D3DERR_INVALIDCALL;
      IDirect3DBaseTexture9* t;
      std::memcpy(&t, data, sizeof t);
      return SetTexture(h, t);
    }
    if (!p->holdsValues()) return D3DERR_INVALIDCALL;
    std::vector<bool> integer;
    IntegerValues(p, &integer);
    // The shorter of the two lengths wins: surplus bytes are ignored, and with too few the
    // remaining values keep what they had. Setting 8 bytes on a float4 replaces x and y only.
    std::vector<float> v(std::min<size_t>(bytes / 4, integer.size()));
    for (size_t i = 0; i < v.size(); ++i) {
      // INT and BOOL values arrive as integers and need a numeric conversion, while floats are
      // copied bit for bit. In a struct the choice can differ from one value to the next.
      if (integer[i]) v[i] = static_cast<float>(static_cast<const INT*>(data)[i]);
      else std::memcpy(&v[i], static_cast<const char*>(data) + 4 * i, 4);
    }
    Write(p, v.data(), v.size());
    return D3D_OK;
  }
  // The reverse of SetValue, but the buffer must have room for the whole value; a shorter one is
  // refused and nothing is written.
  HRESULT STDMETHODCALLTYPE GetValue(D3DXHANDLE h, LPVOID data, UINT bytes) override {
    Param* p = ParamOf(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->type >= D3DXPT_TEXTURE && p->type <= D3DXPT_TEXTURECUBE) {
      if (bytes < sizeof(void*)) return D3DERR_INVALIDCALL;
      // The caller receives a reference of their own and has to release it.
      if (p->texture) p->texture->AddRef();
      std::memcpy(data, &p->texture, sizeof(void*));
      return D3D_OK;
    }
    if (!p->holdsValues() || bytes < 4 * p->count()) return D3DERR_INVALIDCALL;
    const std::vector<float> v = Values(p);
    std::vector<bool> integer;
    IntegerValues(p, &integer);
    for (size_t i = 0; i < v.size(); ++i) {
      if (!integer[i])
        static_cast<float*>(data)[i] = v[i];
      else
        static_cast<INT*>(data)[i] = static_cast<INT>(v[i]);
    }
    return D3D_OK;
  }
  // Like the other single-value setters, this stores one float through Store, whatever the numeric
  // type. On a vector or an array it changes the first value and leaves the rest alone.
  HRESULT STDMETHODCALLTYPE SetBool(D3DXHANDLE h, BOOL b) override {
    float f = b ? 1.f : 0.f;
    return Store(ParamOf(h), &f, 1);
  }
  HRESULT STDMETHODCALLTYPE GetBool(D3DXHANDLE h, BOOL* b) override {
    Param* p = ParamOf(h);
    if (!p || !b || !p->numeric()) return D3DERR_INVALIDCALL;
    *b = Values(p)[0] != 0.f;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInt(D3DXHANDLE h, INT n) override {
    float f = static_cast<float>(n);
    return Store(ParamOf(h), &f, 1);
  }
  // The cast truncates toward zero, so a parameter holding 2.7 reads as 2.
  HRESULT STDMETHODCALLTYPE GetInt(D3DXHANDLE h, INT* n) override {
    Param* p = ParamOf(h);
    if (!p || !n || !p->numeric()) return D3DERR_INVALIDCALL;
    *n = static_cast<INT>(Values(p)[0]);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFloat(D3DXHANDLE h, FLOAT f) override { return Store(ParamOf(h), &f, 1); }
  HRESULT STDMETHODCALLTYPE GetFloat(D3DXHANDLE h, FLOAT* f) override {
    Param* p = ParamOf(h);
    if (!p || !f || !p->numeric()) return D3DERR_INVALIDCALL;
    *f = Values(p)[0];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFloatArray(D3DXHANDLE h, const FLOAT* f, UINT n) override {
    if (!f) return D3DERR_INVALIDCALL;
    return Store(ParamOf(h), f, n);
  }
  // Copies at most n values. If the parameter holds fewer, the rest of the caller's array is left
  // untouched.
  HRESULT STDMETHODCALLTYPE GetFloatArray(D3DXHANDLE h, FLOAT* f, UINT n) override {
    Param* p = ParamOf(h);
    if (!p || !f || !p->numeric()) return D3DERR_INVALIDCALL;
    std::vector<float> v = Values(p);
    std::copy(v.begin(), v.begin() + std::min<size_t>(n, v.size()), f);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override { return SetVectorArray(h, v, 1); }
  // Components past the parameter's columns read as 0, so a float3 of (1, 2, 3) comes back as (1,
  // 2, 3, 0). For an array it is the first element, for a matrix the first row.
  HRESULT STDMETHODCALLTYPE GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
    Param* p = ParamOf(h);
    if (!p || !v || !p->numeric()) return D3DERR_INVALIDCALL;
    std::vector<float> vals = Values(p);
    float* out = &v->x;
    for (size_t i = 0; i < 4; ++i) out[i] = i < vals.size() && i < p->columns ? vals[i] : 0.f;
    return D3D_OK;
  }
  // Each input vector supplies one array element and is cut to the element's size before packing.
  // Two vectors for a float2 array of 2 become four consecutive values, the x and y of each, with
  // z and w dropped.
  HRESULT STDMETHODCALLTYPE SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* v, UINT n) override {
    Param* p = ParamOf(h);
    if (!p || !v || !p->numeric()) return D3DERR_INVALIDCALL;
    std::vector<float> vals;
    UINT per = p->rows * p->columns;
    for (UINT i = 0; i < n; ++i)
      for (UINT k = 0; k < per; ++k) vals.push_back(k < 4 ? (&v[i].x)[k] : 0.f);
    return Store(p, vals.data(), vals.size());
  }
  HRESULT STDMETHODCALLTYPE SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return Matrices(h, m, 1, false); }
  // Cells outside the parameter's own rows and columns are filled from the identity matrix. A
  // float4x3 therefore comes back with a last column of 0, 0, 0, 1.
  HRESULT STDMETHODCALLTYPE GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override {
    Param* p = ParamOf(h);
    if (!p || !m || !p->numeric()) return D3DERR_INVALIDCALL;
    std::vector<float> v = Values(p);
    for (UINT r = 0; r < 4; ++r)
      for (UINT c = 0; c < 4; ++c)
        m->m[r][c] = r < p->rows && c < p->columns ? v[r * p->columns + c] : (r == c ? 1.f : 0.f);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT n) override {
    return Matrices(h, m, n, false);
  }
  HRESULT STDMETHODCALLTYPE SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override {
    return Matrices(h, m, 1, true);
  }
  HRESULT STDMETHODCALLTYPE SetString(D3DXHANDLE h, LPCSTR s) override {
    Param* p = ParamOf(h);
    if (!p || !s || p->type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
    p->str = s;
    return D3D_OK;
  }
  // The pointer refers to the parameter's own string, so it holds until SetString next changes
  // that parameter or the effect is destroyed.
  HRESULT STDMETHODCALLTYPE GetString(D3DXHANDLE h, LPCSTR* s) override {
    Param* p = ParamOf(h);
    if (!p || !s || p->type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
    *s = p->str.c_str();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9 t) override {
    Param* p = ParamOf(h);
    if (!p || p->type < D3DXPT_TEXTURE || p->type > D3DXPT_TEXTURECUBE) return D3DERR_INVALIDCALL;
    // The new texture is referenced before the old one is released. When both are the same object,
    // the other order could destroy it between the two calls.
    if (t) t->AddRef();
    if (p->texture) p->texture->Release();
    p->texture = t;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9* t) override {
    Param* p = ParamOf(h);
    if (!p || !t || p->type < D3DXPT_TEXTURE || p->type > D3DXPT_TEXTURECUBE) return D3DERR_INVALIDCALL;
    *t = p->texture;
    if (*t) (*t)->AddRef();
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE SetTechnique(D3DXHANDLE h) override {
    Technique* t = TechniqueOf(h);
    if (!t) return D3DERR_INVALIDCALL;
    current_ = t;
    return D3D_OK;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetCurrentTechnique() override { return current_ ? H(current_) : nullptr; }
  // A device that answers D3DERR_NOTAVAILABLE counts as accepting the technique; other results are
  // returned as they are.
  HRESULT STDMETHODCALLTYPE ValidateTechnique(D3DXHANDLE h) override {
    Technique* t = TechniqueOf(h);
    if (!t) return D3DERR_INVALIDCALL;
    DWORD passes = 0;
    HRESULT hr = device_->ValidateDevice(&passes);
    return hr == D3DERR_NOTAVAILABLE ? D3D_OK : hr;
  }
  // A null handle starts at the first technique, any other at the one after it. When none is left
  // the result is S_FALSE with *next null; since S_FALSE passes SUCCEEDED, callers have to look at
  // *next.
  HRESULT STDMETHODCALLTYPE FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* next) override {
    if (!next) return D3DERR_INVALIDCALL;
    *next = nullptr;
    size_t start = 0;
    if (h) {
      Technique* t = TechniqueOf(h);
      if (!t) return D3DERR_INVALIDCALL;
      for (size_t i = 0; i < techniques_.size(); ++i)
        if (&techniques_[i] == t) start = i + 1;
    }
    for (size_t i = start; i < techniques_.size(); ++i) {
      if (SUCCEEDED(ValidateTechnique(H(&techniques_[i])))) {
        *next = H(&techniques_[i]);
        return D3D_OK;
      }
    }
    return S_FALSE;
  }
  // A parameter counts as used if a pass takes a state value from it, refers to it as a texture or
  // sampler, or has a shader bound to it. The search also follows samplers to their textures, so a
  // texture that is reached through a sampler alone is still reported.
  BOOL STDMETHODCALLTYPE IsParameterUsed(D3DXHANDLE hp, D3DXHANDLE ht) override {
    Param* p = ParamOf(hp);
    Technique* t = TechniqueOf(ht);
    if (!p || !t) return FALSE;
    for (Pass& pass : t->passes)
      for (PassState& s : pass.states) {
        if (s.value.param == p || s.object == p) return TRUE;
        if (s.object)
          for (PassState& ss : s.object->samplerStates)
            if (ss.object == p) return TRUE;
        if (s.shader)
          for (ShaderBinding& b : shaders_[s.shader - 1].bindings) {
            if (b.param == p) return TRUE;
            for (PassState& ss : b.param->samplerStates)
              if (ss.object == p) return TRUE;
          }
      }
    return FALSE;
  }

  // Needs a current technique; Build selects the first one, so SetTechnique is optional. The order
  // matters inside: the flags are stored before SaveStates, which reads them, and the states are
  // saved before a pass has changed anything.
  HRESULT STDMETHODCALLTYPE Begin(UINT* passes, DWORD flags) override {
    if (!current_) return D3DERR_INVALIDCALL;
    // A Begin without a matching End closes the earlier run first. That restores its saved states,
    // which would otherwise be lost when the list is cleared below.
    if (began_) End();
    began_ = true;
    flags_ = flags;
    saved_.clear();
    if (!(flags & D3DXFX_DONOTSAVESTATE)) SaveStates();
    if (passes) *passes = static_cast<UINT>(current_->passes.size());
    return D3D_OK;
  }
  // Refused while another pass is open, so each BeginPass needs its EndPass. The pass is sent to
  // the device at once, and it stays open even when Apply reports a failure.
  HRESULT STDMETHODCALLTYPE BeginPass(UINT index) override {
    if (!began_ || inPass_ || !current_ || index >= current_->passes.size()) return D3DERR_INVALIDCALL;
    pass_ = &current_->passes[index];
    inPass_ = true;
    return Apply(*pass_);
  }
  // Sends the whole pass again, not just what changed, so that parameters set since BeginPass take
  // effect before the next draw call.
  HRESULT STDMETHODCALLTYPE CommitChanges() override {
    if (!inPass_ || !pass_) return D3DERR_INVALIDCALL;
    return Apply(*pass_);
  }
  // Only closes the pass. The device keeps the states of the pass until a later pass replaces them
  // or End restores the saved ones.
  HRESULT STDMETHODCALLTYPE EndPass() override {
    if (!inPass_) return D3DERR_INVALIDCALL;
    inPass_ = false;
    pass_ = nullptr;
    return D3D_OK;
  }
  // Also closes a pass that is still open. If Begin was told not to save states, the saved list is
  // empty and the device stays as the last pass left it.
  HRESULT STDMETHODCALLTYPE End() override {
    if (!began_) return D3DERR_INVALIDCALL;
    inPass_ = false;
    pass_ = nullptr;
    began_ = false;
    RestoreStates();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE9* pp) override {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = device_;
    device_->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE OnLostDevice() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE OnResetDevice() override { return D3D_OK; }

 private:
  // D3DXHANDLE is a string pointer type, so the same argument can carry either one of these
  // addresses or a name typed by the caller. ParamOf and TechniqueOf sort the two out.
  static D3DXHANDLE H(const void* p) { return static_cast<D3DXHANDLE>(static_cast<const void*>(p)); }

  void ReleaseTextures(Param& p) {
    if (p.texture) p.texture->Release();
    p.texture = nullptr;
  }

  Param* ParamByName(const std::string& name) { return Lookup(params_, name); }
  // "name", "name[i]", "s.member", "s[i].member[j].inner" among scope's parameters.
  static Param* Lookup(std::deque<Param>& scope, const std::string& name) {
    // Without a '.' or '[' the position is npos, and substr then takes the whole name as the head.
    const size_t stop = name.find_first_of(".[");
    const std::string head = name.substr(0, stop);
    Param* p = nullptr;
    // The loop does not stop at a match, so the last of several parameters with the same name
    // wins.
    for (Param& x : scope)
      if (x.name == head) p = &x;
    if (!p || stop == std::string::npos) return p;
    size_t at = stop;
    // For "s[1].v" the head is "s", the index reads as 1 and stops at the ']' in position 3, and
    // at becomes 4, the '.'. The rest, "v", is then looked up among the members of element 1.
    if (name[at] == '[') {
      char* end = nullptr;
      unsigned long idx = std::strtoul(name.c_str() + at + 1, &end, 10);
      // Rejects text between the number and the bracket as well as an index past the end. Since a
      // non-array has 0 elements, indexing one fails here too.
      if (!end || *end != ']' || idx >= p->elements) return nullptr;
      p = &p->elementParams[idx];
      at = static_cast<size_t>(end - name.c_str()) + 1;
      if (at == name.size()) return p;
    }
    if (name[at] != '.') return nullptr;
    // The remaining path is resolved by the same rules one level down, which is how nested structs
    // and arrays inside them are reached.
    return Lookup(p->members, name.substr(at + 1));
  }
  // Points the elements and members of p, moved into its place, at it.
  static void Relink(Param* p) {
    // Moving a Param takes its deques along without moving their elements, but the parent links of
    // those elements still point at the object it was moved from. Values and Write climb through
    // these links, so they must be corrected before the parameter is used.
    for (std::deque<Param>* d : {&p->elementParams, &p->members})
      for (Param& x : *d) {
        x.parent = p;
        Relink(&x);
      }
  }
  // The parameter whose handle h is among p and what p holds.
  static Param* Within(Param& p, const void* h) {
    // Compares addresses and does not read through h, so it can be asked about a pointer that is
    // really a name.
    if (&p == h) return &p;
    for (std::deque<Param>* d : {&p.elementParams, &p.members, &p.annotations})
      for (Param& x : *d)
        if (Param* f = Within(x, h)) return f;
    return nullptr;
  }
  // Tests by address alone, like Within, but does not descend into what the elements hold.
  template <typename T>
  static bool Owns(std::deque<T>& d, const void* h) {
    for (T& x : d)
      if (&x == h) return true;
    return false;
  }
  // Tries h as an address among the parameters and the annotations of techniques and passes, and
  // only then as a name or path. A null handle gives null.
  Param* ParamOf(D3DXHANDLE h) {
    if (!h) return nullptr;
    auto find = [&](std::deque<Param>& d) -> Param* {
      for (Param& a : d)
        if (&a == static_cast<const void*>(h)) return &a;
      return nullptr;
    };
    for (Param& p : params_)
      if (Param* x = Within(p, h)) return x;
    for (Technique& t : techniques_) {
      if (Param* a = find(t.annotations)) return a;
      for (Pass& pass : t.passes)
        if (Param* a = find(pass.annotations)) return a;
    }
    // A technique or pass handle passed by mistake must not reach the name lookup, which would
    // read the object's bytes as text.
    if (IsOurs(h)) return nullptr;
    return ParamByName(h);
  }
  // Accepts an address or a technique's name. As in ParamOf, a handle that is some other object of
  // the effect is turned away before it could be compared as a string.
  Technique* TechniqueOf(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (Technique& t : techniques_)
      if (&t == static_cast<const void*>(h)) return &t;
    if (IsOurs(h)) return nullptr;
    for (Technique& t : techniques_)
      if (t.name == h) return &t;
    return nullptr;
  }
  // Passes are found by address only. A name would be ambiguous, since it says nothing about which
  // technique is meant.
  Pass* PassOf(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (Technique& t : techniques_)
      for (Pass& p : t.passes)
        if (&p == static_cast<const void*>(h)) return &p;
    return nullptr;
  }
  // When a name is given and both a parameter and a technique have it, the parameter is chosen.
  std::deque<Param>* AnnotationsOf(D3DXHANDLE h) {
    if (Param* p = ParamOf(h)) return &p->annotations;
    if (Technique* t = TechniqueOf(h)) return &t->annotations;
    if (Pass* p = PassOf(h)) return &p->annotations;
    return nullptr;
  }
  // A handle that is one of our objects (never read as a name).
  bool IsOurs(D3DXHANDLE h) {
    for (Param& p : params_)
      if (Within(p, h)) return true;
    for (Technique& t : techniques_) {
      if (&t == static_cast<const void*>(h) || Owns(t.annotations, h)) return true;
      for (Pass& p : t.passes)
        if (&p == static_cast<const void*>(h) || Owns(p.annotations, h)) return true;
    }
    return false;
  }

  // Returns a copy of exactly count() values. An element or member takes its slice from its
  // parent's values, and so on up to the outermost parameter. Element 2 of a float4 array of 3 has
  // offset 8 and count 4, so it gets values 8 to 11.
  std::vector<float> Values(const Param* p) const {
    if (p->parent) {
      std::vector<float> all = Values(p->parent);
      return std::vector<float>(all.begin() + static_cast<long>(p->offset),
                                all.begin() + static_cast<long>(p->offset + p->count()));
    }
    std::vector<float> v = p->values;
    // Values that have not been set read as 0.
    v.resize(p->count(), 0.f);
    return v;
  }
  // The common end of the numeric setters. It refuses an unknown handle, objects and whole
  // structs, so Write can assume that p exists.
  HRESULT Store(Param* p, const float* v, size_t n) {
    if (!p || !p->numeric()) return D3DERR_INVALIDCALL;
    Write(p, v, n);
    return D3D_OK;
  }
  // The first n values (at most all p holds) of an element or member land in its parents'.
  static void Write(Param* p, const float* v, size_t n) {
    // Surplus input is dropped here, so callers may pass more values than the parameter holds.
    // With fewer, the rest stays unchanged.
    n = std::min<size_t>(n, p->count());
    if (p->parent) {
      Param* base = p;
      size_t at = 0;
      // Adds up the offsets on the way to the outermost parameter, which owns the list. If a
      // struct has 7 values and its member v starts at 4, then s[1].v writes from 4 + 7 = 11.
      for (; base->parent; base = base->parent) at += base->offset;
      base->values.resize(base->count(), 0.f);
      std::copy(v, v + n, base->values.begin() + static_cast<long>(at));
      return;
    }
    p->values.resize(p->count(), 0.f);
    std::copy(v, v + n, p->values.begin());
  }
  // Whether each value p holds is an integer (INT or BOOL) rather than a FLOAT, member by member.
  static void IntegerValues(const Param* p, std::vector<bool>* out) {
    // The result runs parallel to the flat values, one flag for each. A struct of a float2 and an
    // int in an array of 2 gives false, false, true, false, false, true.
    if (p->cls != D3DXPC_STRUCT) {
      out->insert(out->end(), p->count(), p->type != D3DXPT_FLOAT);
      return;
    }
    // All elements of an array have the same layout, so the members of the first one describe each
    // of them. An array of structs has no members of its own to use.
    const std::deque<Param>& one = p->elements ? p->elementParams.front().members : p->members;
    for (UINT e = 0; e < (p->elements ? p->elements : 1); ++e)
      for (const Param& m : one) IntegerValues(&m, out);
  }
  // Takes the upper left rows by columns part of each matrix and packs the parts one after
  // another, row by row. With transpose, the cell at row r and column c is read from row c and
  // column r of the input. Matrices beyond the array's size are cut off in Write.
  HRESULT Matrices(D3DXHANDLE h, const D3DXMATRIX* m, UINT n, bool transpose) {
    Param* p = ParamOf(h);
    if (!p || !m || !p->numeric()) return D3DERR_INVALIDCALL;
    std::vector<float> v;
    for (UINT i = 0; i < n; ++i)
      for (UINT r = 0; r < p->rows; ++r)
        for (UINT c = 0; c < p->columns; ++c) v.push_back(transpose ? m[i].m[c][r] : m[i].m[r][c]);
    return Store(p, v.data(), v.size());
  }

  // A literal was converted when the effect was built. A parameter is read now, which lets one
  // pass send different values each time it is applied.
  DWORD StateDword(const PassState& s) {
    if (!s.value.fromParam) return s.value.value;
    std::vector<float> v = Values(s.value.param);
    switch (s.info->value) {
      // The device takes float states such as FogStart as the bits of the float in a DWORD, so a
      // numeric conversion would give the wrong state.
      case ValueKind::Float: return FloatBits(v.empty() ? 0.f : v[0]);
      case ValueKind::Color: return ColorFromFloats(v.data(), v.size());
      default: return v.empty() ? 0 : static_cast<DWORD>(static_cast<INT>(v[0]));
    }
  }

  // Sends a sampler's state block to one sampler index. A texture assignment uses the texture that
  // the linked parameter holds at this moment, and a NULL assignment or an unset parameter clears
  // the slot.
  void ApplySampler(DWORD sampler, Param* sp) {
    for (PassState& ss : sp->samplerStates) {
      if (ss.info->kind == StateKind::Texture)
        device_->SetTexture(sampler, ss.object ? ss.object->texture : nullptr);
      else
        device_->SetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(ss.info->type), StateDword(ss));
    }
  }

  // Runs the assignments in the order of the source, so the later of two assignments to the same
  // state wins. A failure does not stop the rest; the last failing result is the one returned.
  HRESULT Apply(Pass& pass) {
    HRESULT result = D3D_OK;
    for (PassState& s : pass.states) {
      HRESULT hr = D3D_OK;
      switch (s.info->kind) {
        case StateKind::Render:
          hr = device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.info->type), StateDword(s));
          break;
        case StateKind::Stage:
          hr = device_->SetTextureStageState(s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.info->type), StateDword(s));
          break;
        case StateKind::Sampler:
          hr = device_->SetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.info->type), StateDword(s));
          break;
        case StateKind::Texture:
          hr = device_->SetTexture(s.index, s.object ? s.object->texture : nullptr);
          break;
        case StateKind::SamplerRef:
          if (s.object) ApplySampler(s.index, s.object);
          break;
        case StateKind::VertexShader:
        case StateKind::PixelShader: {
          // The index is 1-based, with 0 meaning a NULL shader. In that case null is set on the
          // device and there are no constants to send.
          CompiledShader* cs = s.shader ? &shaders_[s.shader - 1] : nullptr;
          if (s.info->kind == StateKind::VertexShader)
            hr = device_->SetVertexShader(cs ? static_cast<IDirect3DVertexShader9*>(cs->object) : nullptr);
          else
            hr = device_->SetPixelShader(cs ? static_cast<IDirect3DPixelShader9*>(cs->object) : nullptr);
          if (!cs) break;
          for (ShaderBinding& b : cs->bindings) {
            // A sampler constant has no numbers to upload. Its register is the sampler index, to
            // which the state block of the bound parameter is applied.
            if (b.constant.set == d3dshader::RegisterSet::Sampler) {
              if (b.param->type >= D3DXPT_SAMPLER && b.param->type <= D3DXPT_SAMPLERCUBE) ApplySampler(b.constant.reg, b.param);
              continue;
            }
            std::vector<float> v = Values(b.param);
            UploadConstant(device_, cs->pixel, b.constant, v.data(), v.size());
          }
          break;
        }
      }
      if (FAILED(hr)) result = hr;
    }
    return result;
  }

  // Reads a state from the device and keeps it, once per kind, index and type. Several passes
  // often set the same state, and one copy is enough because all the reading is done before the
  // first pass is applied.
  void Remember(int kind, DWORD index, DWORD type) {
    for (const Saved& s : saved_)
      if (s.kind == kind && s.index == index && s.type == type) return;
    Saved s{kind, index, type, 0, nullptr};
    switch (kind) {
      case 0: device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(type), &s.value); break;
      case 1: device_->GetTextureStageState(index, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &s.value); break;
      case 2: device_->GetSamplerState(index, static_cast<D3DSAMPLERSTATETYPE>(type), &s.value); break;
      case 3: {
        IDirect3DBaseTexture9* t = nullptr;
        // The getter adds a reference to the texture it returns, as the two shader getters below
        // do. The saved entry keeps that reference, so the object cannot vanish before it is
        // restored.
        device_->GetTexture(index, &t);
        s.object = t;
        break;
      }
      case 4: {
        IDirect3DVertexShader9* v = nullptr;
        device_->GetVertexShader(&v);
        s.object = v;
        break;
      }
      case 5: {
        IDirect3DPixelShader9* p = nullptr;
        device_->GetPixelShader(&p);
        s.object = p;
        break;
      }
    }
    saved_.push_back(s);
  }
  // Covers the same states that ApplySampler sets for this parameter, the texture included, unless
  // the caller asked for sampler states to be left out.
  void RememberSampler(DWORD sampler, Param* sp) {
    if (flags_ & D3DXFX_DONOTSAVESAMPLERSTATE) return;
    for (PassState& ss : sp->samplerStates) {
      if (ss.info->kind == StateKind::Texture) Remember(3, sampler, 0);
      else Remember(2, sampler, ss.info->type);
    }
  }
  // Walks all passes of the current technique, since Begin does not know which of them will be
  // run. The cases have to match those in Apply: a state that is applied but not remembered here
  // would stay changed after End.
  void SaveStates() {
    for (Pass& pass : current_->passes)
      for (PassState& s : pass.states) {
        switch (s.info->kind) {
          case StateKind::Render: Remember(0, 0, s.info->type); break;
          case StateKind::Stage: Remember(1, s.index, s.info->type); break;
          case StateKind::Sampler:
            if (!(flags_ & D3DXFX_DONOTSAVESAMPLERSTATE)) Remember(2, s.index, s.info->type);
            break;
          case StateKind::Texture: Remember(3, s.index, 0); break;
          case StateKind::SamplerRef:
            if (s.object) RememberSampler(s.index, s.object);
            break;
          case StateKind::VertexShader:
          case StateKind::PixelShader:
            if (!(flags_ & D3DXFX_DONOTSAVESHADERSTATE)) Remember(s.info->kind == StateKind::VertexShader ? 4 : 5, 0, 0);
            // A shader brings its sampler parameters with it, and Apply sets those too, so they
            // are saved by their registers. A bound parameter without a state block adds nothing.
            if (s.shader)
              for (ShaderBinding& b : shaders_[s.shader - 1].bindings)
                if (b.constant.set == d3dshader::RegisterSet::Sampler) RememberSampler(b.constant.reg, b.param);
            break;
        }
      }
  }
  void RestoreStates() {
    for (Saved& s : saved_) {
      switch (s.kind) {
        case 0: device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.type), s.value); break;
        case 1: device_->SetTextureStageState(s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.type), s.value); break;
        case 2: device_->SetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.type), s.value); break;
        case 3: device_->SetTexture(s.index, static_cast<IDirect3DBaseTexture9*>(s.object)); break;
        case 4: device_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(s.object)); break;
        case 5: device_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(s.object)); break;
      }
      // Released only after the device has been given the object back and holds it again.
      if (s.object) s.object->Release();
    }
    saved_.clear();
  }

  // Building.
  bool FillParam(Param* p, const d3dshader::TypeInfo& t, int arraySize, std::string* err);
  void Expand(Param* p, const std::vector<d3dshader::Constant>* members);
  bool ReadStates(const std::vector<d3dshader::StateAssignment>& in, bool samplerBlock, const std::string& text,
                  const std::string& file, std::vector<PassState>* out, std::string* errors);
  void ReadAnnotations(const std::vector<d3dshader::Annotation>& in, std::deque<Param>* out);

  IDirect3DDevice9* device_;
  std::deque<Param> params_;
  std::deque<Technique> techniques_;
  // A deque, because the passes keep pointers to the token arrays of its elements while further
  // shaders are still being added.
  std::deque<CompiledShader> shaders_;
  std::map<std::string, size_t> shaderCache_;  // "profile entry" -> index + 1
  UINT functions_ = 0;
  Technique* current_ = nullptr;
  Pass* pass_ = nullptr;
  // inPass_ is set only while began_ is set, and pass_ points to the open pass or is null.
  bool began_ = false, inPass_ = false;
  DWORD flags_ = 0;
  std::vector<Saved> saved_;
  std::string source_;
  // Kept as a member because FillParam and EntryWrapper look up struct definitions and functions
  // in it while the effect is being built.
  d3dshader::ScanResult scan_;

  bool EntryWrapper(const std::string& entry, const std::vector<std::string>& args, const std::string& name,
                    std::string* out, std::string* err);
};

// Writes the source of a small function that calls entry with fixed uniform arguments. For "float4
// PS(uniform float k, float2 uv : TEXCOORD0) : COLOR" and the argument 2, the wrapper takes uv
// alone, keeps both semantics and returns PS((2), uv). It gives false with a message if the
// function is unknown or the number of arguments does not match.
bool Effect::EntryWrapper(const std::string& entry, const std::vector<std::string>& args, const std::string& name,
                          std::string* out, std::string* err) {
  const d3dshader::FunctionDef* f = nullptr;
  // With several functions of the same name, the last one in the source is used.
  for (const d3dshader::FunctionDef& fn : scan_.functions)
    if (fn.name == entry) f = &fn;
  if (!f) {
    *err = "'" + entry + "': function not found";
    return false;
  }
  const std::vector<Token>& t = scan_.tokens;
  // Parameters split at top-level commas.
  std::vector<std::vector<Token>> params(1);
  // Commas inside parentheses or brackets belong to a parameter, for instance in a default value,
  // and must not split it.
  int depth = 0;
  for (size_t i = f->paramsBegin; i < f->paramsEnd; ++i) {
    if (t[i].text == "(" || t[i].text == "[") ++depth;
    if (t[i].text == ")" || t[i].text == "]") --depth;
    if (depth == 0 && t[i].text == ",") {
      params.emplace_back();
      continue;
    }
    params.back().push_back(t[i]);
  }
  // The list starts with one empty entry, so a function without parameters has to be told apart
  // from one with a single parameter.
  if (params.size() == 1 && params[0].empty()) params.clear();
  std::string signature, call;
  size_t nextArg = 0;
  for (const std::vector<Token>& p : params) {
    bool uniform = false;
    std::string pname;
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i].text == "uniform") uniform = true;
      // The parameter's name is the last identifier before a semantic, default value or array
      // size. In "const float2 uv : TEXCOORD0" that is uv; reading further would pick up
      // TEXCOORD0.
      if (p[i].text == ":" || p[i].text == "=" || p[i].text == "[") break;
      if (p[i].kind == Token::Ident) pname = p[i].text;
    }
    if (!call.empty()) call += ", ";
    if (uniform) {
      if (nextArg >= args.size()) {
        *err = "'" + entry + "': too few arguments for its uniform parameters";
        return false;
      }
      // The parentheses keep an argument that is an expression together as one operand. Uniform
      // parameters take the arguments in order, wherever they stand among the others.
      call += "(" + args[nextArg++] + ")";
    } else {
      if (!signature.empty()) signature += ", ";
      // The whole declaration is repeated, semantic included, so the wrapper receives the same
      // varying inputs and outputs as the function itself.
      signature += JoinTokens(p);
      call += pname;
    }
  }
  if (nextArg != args.size()) {
    *err = "'" + entry + "': more arguments than uniform parameters";
    return false;
  }
  std::string semantic;
  // paramsEnd is the index of the closing parenthesis, so a colon right after it announces the
  // semantic of the return value, which has to move to the wrapper.
  if (f->paramsEnd + 2 < t.size() && t[f->paramsEnd + 1].text == ":") semantic = " : " + t[f->paramsEnd + 2].text;
  bool isVoid = f->returnType == "void";
  *out = f->returnType + " " + name + "(" + signature + ")" + semantic + " { " + (isVoid ? "" : "return ") + entry +
         "(" + call + "); }\n";
  return true;
}

// Sets the type and shape of p, then has Expand create its elements and members. p->name must be
// set beforehand, because the element names are made from it. It returns false with a message for
// a type that is neither numeric, a known object type, nor a struct that StructMembers can lay
// out.
bool Effect::FillParam(Param* p, const d3dshader::TypeInfo& t, int arraySize, std::string* err) {
  p->elements = arraySize > 0 ? static_cast<UINT>(arraySize) : 0;
  p->rows = static_cast<UINT>(t.rows);
  p->columns = static_cast<UINT>(t.columns);
  if (t.numeric()) {
    p->type = t.base == "bool" ? D3DXPT_BOOL : t.base == "int" ? D3DXPT_INT : D3DXPT_FLOAT;
    // A matrix type of one row and one column is reported as a scalar. One with a single column
    // but several rows is still a matrix.
    p->cls = t.matrix() && (t.rows > 1 || t.columns > 1) ? D3DXPC_MATRIX_ROWS : t.columns > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
  } else {
    p->cls = D3DXPC_OBJECT;
    static const std::map<std::string, D3DXPARAMETER_TYPE> kObjects = {
        {"string", D3DXPT_STRING},       {"texture", D3DXPT_TEXTURE},       {"texture1D", D3DXPT_TEXTURE1D},
        {"texture2D", D3DXPT_TEXTURE2D}, {"texture3D", D3DXPT_TEXTURE3D},   {"textureCUBE", D3DXPT_TEXTURECUBE},
        {"sampler", D3DXPT_SAMPLER},     {"sampler1D", D3DXPT_SAMPLER1D}, {"sampler2D", D3DXPT_SAMPLER2D},
        {"sampler3D", D3DXPT_SAMPLER3D}, {"samplerCUBE", D3DXPT_SAMPLERCUBE}};
    auto it = kObjects.find(t.base);
    if (it != kObjects.end()) {
      p->type = it->second;
      // Objects hold no numbers, so with zero rows and columns count() is 0.
      p->rows = p->columns = 0;
    } else {
      std::vector<d3dshader::Constant> members;
      uint32_t values = 0;
      std::string why;
      if (!d3dshader::StructMembers(scan_, t.base, &members, &values, &why)) {
        *err = "parameters of type '" + t.base + "' are not supported: " + why;
        return false;
      }
      p->cls = D3DXPC_STRUCT;
      p->type = D3DXPT_VOID;
      p->rows = 1;
      // With all values of one instance in a single row, count() and the element offsets work for
      // structs as they do for vectors. The number has to agree with the sum of the member sizes
      // that Expand lays out: a float4x4 followed by a float3 takes 16 + 3 = 19.
      p->columns = values;
      Expand(p, &members);
      return true;
    }
  }
  Expand(p, nullptr);
  return true;
}

// The elements of an array and the members of a struct (those of each element when both), as
// slices of p's values.
void Effect::Expand(Param* p, const std::vector<d3dshader::Constant>* members) {
  const size_t per = static_cast<size_t>(p->rows) * p->columns;
  for (UINT i = 0; i < p->elements; ++i) {
    Param e;
    e.name = p->name + "[" + std::to_string(i) + "]";
    e.cls = p->cls;
    e.type = p->type;
    e.rows = p->rows;
    e.columns = p->columns;
    e.parent = p;
    // Elements follow each other without gaps. In an array of float3, element 2 starts at value 6.
    e.offset = i * per;
    e.element = true;
    p->elementParams.push_back(std::move(e));
    // The element is expanded after it was added, not before, so that its own children get its
    // final address as their parent.
    Expand(&p->elementParams.back(), members);
  }
  if (!members) return;
  p->structMembers = static_cast<UINT>(members->size());
  // In an array of structs the members belong to the elements, which the loop above has already
  // expanded one by one.
  if (p->elements) return;
  size_t at = 0;
  for (const d3dshader::Constant& c : *members) {
    Param m;
    m.name = c.name;
    m.parent = p;
    m.offset = at;
    m.rows = c.rows;
    m.columns = c.columns;
    // A member declared with one element is treated as a plain value, so it cannot be indexed.
    m.elements = c.elements > 1 ? c.elements : 0;
    // Apart from void, the type numbers are cast straight across, as the class is below, so the
    // shader library's codes must match the D3DX enumerations.
    m.type = c.type == d3dshader::kVoid ? D3DXPT_VOID : static_cast<D3DXPARAMETER_TYPE>(c.type);
    m.cls = static_cast<D3DXPARAMETER_CLASS>(c.cls);
    // Steps over the whole member, with all its array elements. After a float4 and a float2 array
    // of 2, the next member starts at 8.
    at += m.count();
    p->members.push_back(std::move(m));
    Expand(&p->members.back(), c.cls == d3dshader::kStruct ? &c.members : nullptr);
  }
}

// A type that does not parse as built in is read as a string, and an annotation that FillParam
// cannot describe is left out without an error, so annotations do not make a build fail.
void Effect::ReadAnnotations(const std::vector<d3dshader::Annotation>& in, std::deque<Param>* out) {
  for (const d3dshader::Annotation& a : in) {
    Param p;
    p.name = a.name;
    d3dshader::TypeInfo t;
    if (!d3dshader::ParseBuiltinType(a.type, &t)) t.base = "string";
    std::string err;
    if (!FillParam(&p, t, 0, &err)) continue;
    if (p.type == D3DXPT_STRING) {
      // The token still has its quotes, which are cut off here. If there are several strings, the
      // last one is kept.
      for (const Token& tok : a.value)
        if (tok.kind == Token::String) p.str = tok.text.substr(1, tok.text.size() - 2);
    } else {
      p.values = Numbers(a.value);
    }
    out->push_back(std::move(p));
  }
}

// Builds a message in the form "memory(12,1): error X3000: ...", with the line before the column
// and a newline at the end, so messages can be appended to one another.
std::string Located(const std::string& file, int line, int col, const std::string& text) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%d,%d): error X3000: ", line, col);
  return file + buf + text + "\n";
}

// Resolves the assignments of a sampler block or a pass into PassStates. A bad assignment is
// reported and skipped, and the loop goes on, so one build can list several errors. The result is
// false if there was any. Parameters named in the values must already exist.
bool Effect::ReadStates(const std::vector<d3dshader::StateAssignment>& in, bool samplerBlock, const std::string& text,
                        const std::string& file, std::vector<PassState>* out, std::string* errors) {
  bool ok = true;
  for (const d3dshader::StateAssignment& a : in) {
    const StateInfo* info = FindState(a.name);
    // A sampler block accepts sampler states and a texture, nothing else. In a pass, a sampler
    // state must carry an index, as in MinFilter[0], because nothing else says which sampler is
    // meant.
    bool allowed = info && (samplerBlock ? (info->kind == StateKind::Sampler || info->kind == StateKind::Texture)
                                         : info->kind != StateKind::Sampler || a.index >= 0);
    if (!allowed) {
      *errors += Located(file, a.line, 1, "unknown state '" + a.name + "'");
      ok = false;
      continue;
    }
    PassState s;
    s.info = info;
    s.index = a.index >= 0 ? static_cast<DWORD>(a.index) : 0;
    // The value: a parameter (<name>, (name) or name), a shader, an enum name or numbers.
    std::vector<Token> v = a.value;
    // Removes one enclosing pair, so <name>, (name) and name are handled alike from here on.
    if (v.size() >= 3 && ((v.front().text == "<" && v.back().text == ">") || (v.front().text == "(" && v.back().text == ")")))
      v = std::vector<Token>(v.begin() + 1, v.end() - 1);
    if (info->kind == StateKind::VertexShader || info->kind == StateKind::PixelShader) {
      // Leaves s.shader at 0, which makes Apply set a null shader.
      if (v.size() == 1 && Upper(v[0].text) == "NULL") {
        out->push_back(s);
        continue;
      }
      // "compile", the profile, the function name and the two parentheses make five tokens, so
      // that is the least a valid value can have. More than five means that arguments were given.
      if (v.size() < 5 || v[0].text != "compile" || v[2].kind != Token::Ident || v[3].text != "(" || v.back().text != ")") {
        *errors += Located(file, a.line, 1, "expected 'compile <profile> <function>()' for " + a.name);
        ok = false;
        continue;
      }
      std::string profile = v[1].text, entry = v[2].text;
      std::string compileText = text, compileEntry = entry, argKey;
      if (v.size() > 5) {
        // Arguments bind the function's uniform parameters in order: compile a wrapper that
        // passes them and forwards the varying parameters.
        std::vector<std::string> args(1);
        int depth = 0;
        for (size_t i = 4; i + 1 < v.size(); ++i) {
          if (v[i].text == "(" || v[i].text == "[" || v[i].text == "{") ++depth;
          if (v[i].text == ")" || v[i].text == "]" || v[i].text == "}") --depth;
          if (depth == 0 && v[i].text == ",") {
            args.emplace_back();
            continue;
          }
          // The tokens are joined with spaces so that neighbouring words do not run together in
          // the wrapper's source.
          args.back() += (args.back().empty() ? "" : " ") + v[i].text;
        }
        std::string wrapper, err;
        // Each wrapper is compiled in its own copy of the text, so it only needs a name that the
        // source itself does not use.
        compileEntry = "hm_fx_entry" + std::to_string(shaders_.size());
        if (!EntryWrapper(entry, args, compileEntry, &wrapper, &err)) {
          *errors += Located(file, a.line, 1, err);
          ok = false;
          continue;
        }
        compileText = text + "\n" + wrapper;
        for (const std::string& arg : args) argKey += "," + arg;
      }
      bool pixel = info->kind == StateKind::PixelShader;
      if ((profile.compare(0, 3, "ps_") == 0) != pixel) {
        *errors += Located(file, a.line, 1, "profile '" + profile + "' does not fit " + a.name);
        ok = false;
        continue;
      }
      // Arguments are part of the key, because the same function with other uniform values is a
      // different shader. "compile ps_3_0 Main(2)" gives "ps_3_0 Main,2".
      std::string key = profile + " " + entry + argKey;
      auto it = shaderCache_.find(key);
      // Passes that ask for the same profile, function and arguments share one device shader.
      if (it != shaderCache_.end()) {
        s.shader = it->second;
        out->push_back(s);
        continue;
      }
      // The text has been through the preprocessor in Build, so no macros or include handler are
      // passed.
      d3dshader::CompileResult r = d3dshader::CompileHlsl(compileText, file, {}, nullptr, compileEntry, profile);
      if (!r.program) {
        *errors += r.messages;
        ok = false;
        continue;
      }
      CompiledShader cs;
      cs.pixel = pixel;
      cs.tokens = d3dshader::SerializeProgram(*r.program);
      HRESULT hr;
      if (pixel) {
        IDirect3DPixelShader9* ps = nullptr;
        hr = device_->CreatePixelShader(reinterpret_cast<const DWORD*>(cs.tokens.data()), &ps);
        cs.object = ps;
      } else {
        IDirect3DVertexShader9* vs = nullptr;
        hr = device_->CreateVertexShader(reinterpret_cast<const DWORD*>(cs.tokens.data()), &vs);
        cs.object = vs;
      }
      if (FAILED(hr)) {
        *errors += Located(file, a.line, 1, "the device refused the shader '" + entry + "'");
        ok = false;
        continue;
      }
      for (const d3dshader::Constant& c : r.program->constants) {
        Param* p = ParamByName(c.name);
        // Constants that match no effect parameter are left unbound, and Apply does not upload
        // them.
        if (!p) continue;
        cs.bindings.push_back({c, p});
      }
      shaders_.push_back(std::move(cs));
      // Taken after the push, so the size is the 1-based index: the first shader gets 1 and is
      // found at shaders_[0].
      s.shader = shaders_.size();
      shaderCache_[key] = s.shader;
      out->push_back(s);
      continue;
    }
    if (info->kind == StateKind::Texture || info->kind == StateKind::SamplerRef) {
      Param* p = v.size() == 1 ? ParamByName(v[0].text) : nullptr;
      // The range tests rely on D3DX numbering the texture types, and likewise the sampler types,
      // consecutively.
      bool fits = p && (info->kind == StateKind::Texture ? (p->type >= D3DXPT_TEXTURE && p->type <= D3DXPT_TEXTURECUBE)
                                                         : (p->type >= D3DXPT_SAMPLER && p->type <= D3DXPT_SAMPLERCUBE));
      // NULL is accepted before the type check, as no parameter need exist for it; the object
      // stays null.
      if (v.size() == 1 && Upper(v[0].text) == "NULL") {
        out->push_back(s);
        continue;
      }
      if (!fits) {
        *errors += Located(file, a.line, 1, "'" + JoinTokens(a.value) + "' is not a " +
                                                (info->kind == StateKind::Texture ? "texture" : "sampler") + " parameter");
        ok = false;
        continue;
      }
      s.object = p;
      out->push_back(s);
      continue;
    }
    // Enum names, possibly OR-ed; numbers; a parameter.
    DWORD value = 0;
    bool done = false;
    if (info->enumTable) {
      // Starts as false for an empty value, so that it falls through to the error and is not taken
      // as 0.
      bool all = !v.empty();
      DWORD acc = 0;
      for (const Token& t : v) {
        if (t.text == "|") continue;
        DWORD e;
        // Flags are combined bit by bit: for a texture argument, "TEXTURE | ALPHAREPLICATE" gives
        // 2 | 0x20 = 0x22. One token that is no known name or number makes the whole attempt fail.
        if (t.kind == Token::Ident && EnumValue(info->enumTable, t.text, &e)) acc |= e;
        else if (t.kind == Token::Ident && (Upper(t.text) == "TRUE" || Upper(t.text) == "FALSE")) acc |= Upper(t.text) == "TRUE";
        else if (t.kind == Token::Number) acc |= static_cast<DWORD>(std::strtoul(t.text.c_str(), nullptr, 0));
        else all = false;
      }
      if (all) {
        value = acc;
        done = true;
      }
    }
    // Parameters come after the enum names, so a value name such as LINEAR is not hidden by a
    // parameter that happens to have the same name.
    if (!done && v.size() == 1 && v[0].kind == Token::Ident) {
      if (Param* p = ParamByName(v[0].text)) {
        if (p->numeric()) {
          s.value.fromParam = true;
          s.value.param = p;
          out->push_back(s);
          continue;
        }
      }
    }
    if (!done) {
      std::vector<float> nums = Numbers(v);
      bool onlyNumbers = !nums.empty();
      // The only identifiers allowed beside numbers are TRUE, FALSE and constructors such as
      // float4. Any other word makes the value invalid, where Numbers alone would silently pass
      // over it.
      for (const Token& t : v)
        if (t.kind == Token::Ident && Upper(t.text) != "TRUE" && Upper(t.text) != "FALSE" && t.text.compare(0, 5, "float") != 0)
          onlyNumbers = false;
      if (onlyNumbers) {
        switch (info->value) {
          case ValueKind::Float: value = FloatBits(nums[0]); break;
          case ValueKind::Color:
            // A single number is a complete packed colour and is parsed again as an integer,
            // because a float cannot hold all 32 bits of a value like 0xFF336699. Several numbers
            // are channels, so float4(1, 0, 0, 1) gives 0xFFFF0000.
            value = nums.size() == 1 ? static_cast<DWORD>(std::strtoul(v[0].text.c_str(), nullptr, 0))
                                     : ColorFromFloats(nums.data(), nums.size());
            break;
          default: value = static_cast<DWORD>(static_cast<INT>(nums[0])); break;
        }
        done = true;
      }
    }
    if (!done) {
      *errors += Located(file, a.line, 1, "invalid value '" + JoinTokens(a.value) + "' for state '" + a.name + "'");
      ok = false;
      continue;
    }
    s.value.value = value;
    out->push_back(s);
  }
  return ok;
}

// Call once on a new effect. It works in three steps that depend on each other: all parameters,
// then the sampler blocks that refer to textures, then the techniques, whose states and shaders
// refer to both. On false, errors holds the messages and the object should just be released.
bool Effect::Build(const std::string& source, const D3DXMACRO* defines, ID3DXInclude* include, std::string* errors) {
  const std::string file = "memory";
  IncludeBridge bridge(include);
  std::string text;
  if (!d3dshader::Preprocess(source, file, Macros(defines), &bridge, &text, errors)) return false;
  source_ = text;
  scan_ = d3dshader::Scan(text);
  const d3dshader::ScanResult& scan = scan_;
  if (!scan.error.empty()) {
    *errors += Located(file, scan.errorLine, scan.errorColumn, scan.error);
    return false;
  }
  functions_ = static_cast<UINT>(scan.functions.size());
  bool ok = true;
  for (const d3dshader::GlobalVar& g : scan.globals) {
    // Static globals belong to the shader code and cannot be set from outside, so they do not
    // become parameters.
    if (g.isStatic) continue;
    Param p;
    p.name = g.name;
    p.semantic = g.semantic;
    std::string err;
    if (!FillParam(&p, g.type, g.arraySize, &err)) {
      *errors += Located(file, g.line, 1, err + " ('" + g.name + "')");
      ok = false;
      continue;
    }
    if (p.type == D3DXPT_STRING) {
      for (const Token& t : g.initializer)
        if (t.kind == Token::String) p.str = t.text.substr(1, t.text.size() - 2);
    } else if (p.holdsValues() && !g.initializer.empty()) {
      std::vector<float> v = Numbers(g.initializer);
      // A single number fills the whole parameter, so "float4 c = 1" gives (1, 1, 1, 1). Otherwise
      // the resize below pads with zeros or cuts: {1, 2, 3} in a float4 gives (1, 2, 3, 0).
      if (v.size() == 1) v.assign(p.count(), v[0]);
      p.values = v;
      p.values.resize(p.count(), 0.f);
    }
    ReadAnnotations(g.annotations, &p.annotations);
    params_.push_back(std::move(p));
    // p was a local until the line above, so its elements and members still name that local as
    // their parent.
    Relink(&params_.back());
  }
  // Sampler blocks refer to texture parameters, so they are read once all parameters exist.
  for (const d3dshader::GlobalVar& g : scan.globals) {
    if (!g.hasStateBlock) continue;
    Param* p = ParamByName(g.name);
    if (!p) continue;
    if (!ReadStates(g.states, true, text, file, &p->samplerStates, errors)) ok = false;
  }
  // Stops before the techniques, since their states would name parameters that failed and produce
  // misleading further errors.
  if (!ok) return false;
  for (const d3dshader::TechniqueDef& td : scan.techniques) {
    Technique t;
    t.name = td.name;
    ReadAnnotations(td.annotations, &t.annotations);
    for (const d3dshader::PassDef& pd : td.passes) {
      Pass pass;
      pass.name = pd.name;
      ReadAnnotations(pd.annotations, &pass.annotations);
      if (!ReadStates(pd.states, false, text, file, &pass.states, errors)) ok = false;
      for (const PassState& s : pass.states) {
        if (!s.shader) continue;
        // The address stays valid after more shaders are added, because shaders_ does not move its
        // elements and the tokens are not changed again.
        const DWORD* fn = reinterpret_cast<const DWORD*>(shaders_[s.shader - 1].tokens.data());
        (s.info->kind == StateKind::VertexShader ? pass.vsFunction : pass.psFunction) = fn;
      }
      t.passes.push_back(std::move(pass));
    }
    techniques_.push_back(std::move(t));
  }
  if (!ok) return false;
  if (techniques_.empty()) {
    *errors += file + "(1,1): error X3000: the effect has no technique\n";
    return false;
  }
  // Set once the list is complete, so that Begin works even if the caller selects no technique.
  current_ = &techniques_.front();
  return true;
}

}  // namespace
}  // namespace d3dx

// Creates and builds the effect, and hands it over only if the whole build succeeds. Both outputs
// are cleared before the arguments are checked, so a caller who gets an error does not find a
// stale pointer in them.
HRESULT D3DXCreateEffect(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                         LPD3DXINCLUDE pInclude, DWORD /*Flags*/, LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect,
                         LPD3DXBUFFER* ppCompilationErrors) {
  if (ppEffect) *ppEffect = nullptr;
  if (ppCompilationErrors) *ppCompilationErrors = nullptr;
  if (!pDevice || !pSrcData || !SrcDataLen || !ppEffect) return D3DERR_INVALIDCALL;
  // Parameters shared through an effect pool are not supported, so a pool is refused instead of
  // being ignored.
  if (pPool) return E_NOTIMPL;
  auto* effect = new (std::nothrow) d3dx::Effect(pDevice);
  if (!effect) return E_OUTOFMEMORY;
  std::string errors;
  // The length decides how much is read, so the source needs no terminating zero.
  if (!effect->Build(std::string(static_cast<const char*>(pSrcData), SrcDataLen), pDefines, pInclude, &errors)) {
    // Dropping the only reference destroys the effect, and its destructor releases the shaders
    // created so far and the device.
    effect->Release();
    if (ppCompilationErrors) d3dx::MakeTextBuffer(errors, ppCompilationErrors);
    return E_FAIL;
  }
  *ppEffect = effect;
  return D3D_OK;
}
