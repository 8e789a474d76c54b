// Shader rules of Direct3D 9 probed through small draws: matrix packing, flat shading, bytecode
// pixel positions, texkill, projected and coordinate reads of model 1 pixel shaders, and HLSL
// forms D3DXCompileShader takes.
#include <cstring>
#include <functional>

#include "Platform/D3D9/D3D9ShaderFixture.h"

namespace shadertest {
namespace {

class ShaderRules : public ShaderDevice {
 protected:
  // A quad in clip space (x0, y0 top-left), with a colour per corner and uv 0..1.
  void ClipQuad(float x0, float y0, float x1, float y1, const D3DCOLOR c[4]) {
    struct V {
      float x, y, z, w;
      D3DCOLOR c;
      float u, v;
    } q[4] = {{x0, y0, 0.5f, 1, c[0], 0, 0}, {x1, y0, 0.5f, 1, c[1], 1, 0}, {x0, y1, 0.5f, 1, c[2], 0, 1},
              {x1, y1, 0.5f, 1, c[3], 1, 1}};
    dev_->SetFVF(D3DFVF_XYZW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK);
  }
  void Frame(const std::function<void()>& f) {
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    dev_->BeginScene();
    f();
    dev_->EndScene();
  }
  IDirect3DPixelShader9* AssemblePS(const std::string& src) {
    std::vector<DWORD> code = Assemble(src);
    if (code.empty()) return nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(dev_->CreatePixelShader(code.data(), &ps), D3D_OK) << src;
    return ps;
  }
  IDirect3DVertexShader9* AssembleVS(const std::string& src) {
    std::vector<DWORD> code = Assemble(src);
    if (code.empty()) return nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    EXPECT_EQ(dev_->CreateVertexShader(code.data(), &vs), D3D_OK) << src;
    return vs;
  }
};

const D3DCOLOR kWhite[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// A translation by x = 0.5 (16 pixels) reaches the shader whichever packing the source selects,
// given the registers in that packing: rows for row_major, columns for column_major.
TEST_F(ShaderRules, MatrixPackingFollowsQualifiersAndPragmas) {
  struct Case {
    const char* what;
    const char* declarations;
    bool rowMajor;
  } cases[] = {
      {"default", "float4x4 M;", false},
      {"row_major", "row_major float4x4 M;", true},
      {"column_major", "column_major float4x4 M;", false},
      {"pragma", "#pragma pack_matrix(row_major)\nfloat4x4 M;", true},
      {"pragma overridden", "#pragma pack_matrix(row_major)\ncolumn_major float4x4 M;", false},
      {"pragma back", "#pragma pack_matrix(row_major)\n#pragma pack_matrix(column_major)\nfloat4x4 M;", false},
      {"typedef", "typedef row_major float4x4 RM;\nRM M;", true},
      {"matrix keyword", "row_major matrix M;", true},
  };
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 0.5f, 0.f, 0.f);
  for (const Case& c : cases) {
    std::string src = std::string(c.declarations) +
                      "\nstruct O { float4 p : POSITION; float4 c : COLOR0; };\n"
                      "O main(float4 p : POSITION) { O o; o.p = mul(p, M); o.c = 1; return o; }\n";
    IDirect3DVertexShader9* vs = CompileVS(src);
    ASSERT_NE(vs, nullptr) << c.what;
    std::vector<float> regs = c.rowMajor ? std::vector<float>(&t.m[0][0], &t.m[0][0] + 16) : Columns(t);
    dev_->SetVertexShader(vs);
    dev_->SetVertexShaderConstantF(0, regs.data(), 4);
    Frame([&] { ClipQuad(-0.25f, 0.25f, 0.25f, -0.25f, kWhite); });
    auto px = Read();
    // The quad spans x 24..40 untranslated, 40..56 translated.
    EXPECT_EQ(px[32 * kW + 48] & 0xFFFFFF, 0xFFFFFFu) << c.what;
    EXPECT_EQ(px[32 * kW + 28] & 0xFFFFFF, 0u) << c.what;
    dev_->SetVertexShader(nullptr);
    vs->Release();
  }
}

// Flat shading takes the first vertex's colour with any shader pair bound.
TEST_F(ShaderRules, FlatShadingAppliesToShaderPairs) {
  IDirect3DVertexShader9* vs = CompileVS(R"(
struct O { float4 p : POSITION; float4 c : COLOR0; };
O main(float4 p : POSITION, float4 c : COLOR0) { O o; o.p = p; o.c = c; return o; }
)");
  IDirect3DPixelShader9* ps = CompilePS("float4 main(float4 c : COLOR0) : COLOR { return c; }");
  ASSERT_TRUE(vs && ps);
  const D3DCOLOR corners[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  struct Case {
    IDirect3DVertexShader9* vs;
    IDirect3DPixelShader9* ps;
    const char* what;
  } cases[] = {{vs, ps, "pair"}, {vs, nullptr, "vertex shader"}, {nullptr, ps, "pixel shader"}};
  for (const Case& c : cases) {
    dev_->SetVertexShader(c.vs);
    dev_->SetPixelShader(c.ps);
    dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    Frame([&] { ClipQuad(-1, 1, 1, -1, corners); });
    auto px = Read();
    // The strip's first triangle starts at the top-left corner; the second at the top-right.
    EXPECT_EQ(px[2 * kW + 2] & 0xFFFFFF, 0xFF0000u) << c.what;
    EXPECT_EQ(px[61 * kW + 61] & 0xFFFFFF, 0x00FF00u) << c.what;
    dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    Frame([&] { ClipQuad(-1, 1, 1, -1, corners); });
    px = Read();
    EXPECT_NE(px[2 * kW + 30] & 0xFFFFFF, 0xFF0000u) << c.what;
  }
  vs->Release();
  ps->Release();
}

// Bytecode vPos is the pixel's integer position, rows from the top, as HLSL VPOS is.
TEST_F(ShaderRules, BytecodePixelPositionIsThePixel) {
  IDirect3DVertexShader9* vs = CompileVS(R"(
struct O { float4 p : POSITION; float4 c : COLOR0; };
O main(float4 p : POSITION, float4 c : COLOR0) { O o; o.p = p; o.c = c; return o; }
)", "vs_3_0");
  IDirect3DPixelShader9* ps = AssemblePS(R"(ps_3_0
def c0, 0.015625, 0.015625, 0, 1
dcl vPos.xy
mul r0.xy, vPos, c0
mov r0.z, c0.z
mov r0.w, c0.w
mov oC0, r0
)");
  ASSERT_TRUE(vs && ps);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  Frame([&] { ClipQuad(-1, 1, 1, -1, kWhite); });
  auto px = Read();
  const int points[][2] = {{10, 20}, {50, 40}, {0, 63}, {33, 1}};
  for (const auto& p : points) {
    const float want[3] = {p[0] / 64.f, p[1] / 64.f, 0.f};
    EXPECT_TRUE(Near(px[p[1] * kW + p[0]], Pack(want), 1)) << p[0] << "," << p[1];
  }
  vs->Release();
  ps->Release();
}

// texkill in ps_2_0 kills on any of x, y, z, w below zero.
TEST_F(ShaderRules, TexkillTestsEveryComponent) {
  IDirect3DPixelShader9* ps = AssemblePS(R"(ps_2_0
def c1, 0, 1, 0, 1
mov r0, c0
texkill r0
mov oC0, c1
)");
  ASSERT_NE(ps, nullptr);
  struct Case {
    float v[4];
    bool killed;
  } cases[] = {{{1, 1, 1, 1}, false}, {{-1, 1, 1, 1}, true}, {{1, -1, 1, 1}, true},
               {{1, 1, -1, 1}, true}, {{1, 1, 1, -1}, true}, {{0, 0, 0, 0}, false}};
  dev_->SetPixelShader(ps);
  for (const Case& c : cases) {
    dev_->SetPixelShaderConstantF(0, c.v, 1);
    Frame([&] { ClipQuad(-1, 1, 1, -1, kWhite); });
    EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.killed ? 0u : 0x00FF00u)
        << c.v[0] << " " << c.v[1] << " " << c.v[2] << " " << c.v[3];
  }
  ps->Release();
}

// cnd: before ps_1_4 the condition is r0.a > 0.5 for every component; in ps_1_4 each component
// compares its own. Source modifiers apply to the condition and the choices, destination modifiers
// to the result. c0 is the condition register's value, set per case.
TEST_F(ShaderRules, CndSelectsByHalf) {
  const char* kChoices = "def c1, 1, 1, 1, 1\ndef c2, 0, 0, 0, 1\ndef c3, 0.25, 0.5, 0.125, 1\n";
  struct Case {
    const char* what;
    const char* version;
    const char* body;
    float c0[4];
    DWORD want;
  } cases[] = {
      {"1.1 above a half", "ps_1_1", "mov r0, c0\ncnd r0, r0.a, c1, c2\n", {0, 0, 0, 0.6f}, 0xFFFFFF},
      {"1.1 a half is not above", "ps_1_1", "mov r0, c0\ncnd r0, r0.a, c1, c2\n", {1, 1, 1, 0.5f}, 0x000000},
      {"1.2 alpha decides every component", "ps_1_2", "mov r0, c0\ncnd r0, r0.a, c1, c2\n", {0.9f, 0.1f, 0.9f, 0.4f},
       0x000000},
      {"1.3 alpha decides every component", "ps_1_3", "mov r0, c0\ncnd r0, r0.a, c1, c2\n", {0.1f, 0.9f, 0.1f, 0.7f},
       0xFFFFFF},
      {"1.1 biased condition", "ps_1_1", "mov r0, c0\ncnd r0, r0_bias.a, c1, c2\n", {0, 0, 0, 0.9f}, 0x000000},
      {"1.1 inverted condition", "ps_1_1", "mov r0, c0\ncnd r0, 1-r0.a, c1, c2\n", {0, 0, 0, 0.2f}, 0xFFFFFF},
      {"1.1 doubled result", "ps_1_1", "mov r0, c0\ncnd_x2 r0, r0.a, c3, c2\n", {0, 0, 0, 0.8f}, 0x80FF40},
      {"1.1 negated choice saturates", "ps_1_1", "mov r0, c0\ncnd_sat r0, r0.a, -c1, c3\n", {0, 0, 0, 0.8f},
       0x000000},
      {"1.1 inverted choice", "ps_1_1", "mov r0, c0\ncnd r0, r0.a, 1-c3, c2\n", {0, 0, 0, 0.8f}, 0xBF80DF},
      {"1.1 signed-scaled choice", "ps_1_1", "def c4, 0.75, 1, 0.5, 1\nmov r0, c0\ncnd r0, r0.a, c2, c4_bx2\n",
       {0, 0, 0, 0.2f}, 0x80FF00},
      {"1.1 quadrupled result", "ps_1_1", "mov r0, c0\ncnd_x4 r0, r0.a, c3, c2\n", {0, 0, 0, 0.8f}, 0xFFFF80},
      {"1.1 co-issued", "ps_1_1", "mov r0, c0\nmov r0.rgb, c2\n+cnd r0.a, r0.a, c1, c2\n", {0, 0, 0, 0.8f},
       0x000000},
      {"1.3 written mask", "ps_1_3", "mov r0, c0\nmov r1, c2\ncnd r1.rg, r0.a, c1, c2\nmov r0, r1\n",
       {0, 0, 0, 0.8f}, 0xFFFF00},
      {"1.4 per component", "ps_1_4", "mov r1, c0\ncnd r0, r1, c1, c2\n", {0.6f, 0.4f, 0.6f, 0.1f}, 0xFF00FF},
      {"1.4 per component, a half is not above", "ps_1_4", "mov r1, c0\ncnd r0, r1, c1, c2\n",
       {0.5f, 0.51f, 0.49f, 1}, 0x00FF00},
      {"1.4 signed-scaled condition", "ps_1_4", "mov r1, c0\ncnd r0, r1_bx2, c1, c2\n", {0.6f, 0.8f, 0.9f, 1},
       0x00FFFF},
      {"1.4 halved result", "ps_1_4", "mov r1, c0\ncnd_d2 r0, r1, c1, c3\n", {0.6f, 0.6f, 0.2f, 1}, 0x808010},
      {"1.4 replicated condition", "ps_1_4", "mov r1, c0\ncnd r0, r1.b, c1, c2\n", {0.1f, 0.1f, 0.6f, 0}, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    IDirect3DPixelShader9* ps = AssemblePS(std::string(c.version) + "\n" + kChoices + c.body);
    if (!ps) {
      ADD_FAILURE() << c.what;
      continue;
    }
    dev_->SetPixelShader(ps);
    dev_->SetPixelShaderConstantF(0, c.c0, 1);
    Frame([&] { ClipQuad(-1, 1, 1, -1, kWhite); });
    EXPECT_TRUE(Near(Read()[32 * kW + 32], c.want, 2)) << c.what;
    dev_->SetPixelShader(nullptr);
    ps->Release();
  }
}

// Model 1 bytecode written token by token (the assembler has neither texcoord nor the co-issue
// flag on every instruction the device takes).
namespace ps1 {
enum Reg : DWORD { R = 0, C = 2, T = 3 };
constexpr DWORD kOpMov = 1, kOpAdd = 2, kOpSub = 3, kOpDp3 = 8, kOpTex = 64, kOpDef = 81, kOpCnd = 80;
constexpr DWORD kXyz = 7, kA = 8, kAll = 15, kSwIdentity = 0xE4, kSwA = 0xFF, kSwR = 0x00;
DWORD Op(DWORD op, bool coissue = false) { return op | (coissue ? 0x40000000u : 0u); }
DWORD Dst(Reg r, DWORD n, DWORD mask = kAll) { return 0x80000000u | (static_cast<DWORD>(r) << 28) | (mask << 16) | n; }
DWORD Src(Reg r, DWORD n, DWORD swizzle = kSwIdentity) {
  return 0x80000000u | (static_cast<DWORD>(r) << 28) | (swizzle << 16) | n;
}
std::vector<DWORD> Def(DWORD n, float x, float y, float z, float w) {
  std::vector<DWORD> v{kOpDef, Dst(C, n)};
  for (float f : {x, y, z, w}) {
    DWORD bits;
    std::memcpy(&bits, &f, 4);
    v.push_back(bits);
  }
  return v;
}
}  // namespace ps1

// cnd picks its second source where the condition is above one half, else its third. Models
// 1.1-1.3 test r0.a for every component; 1.4 tests each component of the condition on its own.
// The two instructions of a co-issued pair (colour and alpha) read their sources before either
// writes, so a cnd paired with the instruction that writes its r0.a condition reads r0.a as it
// was. Each shader draws the whole target from coordinates (u, v, 1 - v) and is probed on both
// sides of where the decision changes: u = 1/2, or u = 3/4 where the condition is 2u - 1.
TEST_F(ShaderRules, CndConditionFollowsTheShaderVersion) {
  using namespace ps1;
  auto join = [](std::initializer_list<std::vector<DWORD>> parts) {
    std::vector<DWORD> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    v.push_back(0x0000FFFF);
    return v;
  };
  // ps_1_1-1_3: r0 = t0, then r0.a = r0.r (dp3 with (1, 0, 0) copies r0.r to every component).
  auto alphaFromU = [&](DWORD minor, std::vector<DWORD> tail) {
    return join({{0xFFFF0100 | minor}, Def(0, 1, 0, 0, 0), {kOpTex, Dst(T, 0), Op(kOpMov), Dst(R, 0), Src(T, 0)},
                 {Op(kOpDp3), Dst(R, 1), Src(R, 0), Src(C, 0), Op(kOpMov), Dst(R, 0, kA), Src(R, 1, kSwA)}, tail});
  };
  // ps_1_1-1_3: r1 = 2u - 1 in every component (constants stay in [-1, 1], so 2 is c0 + c0).
  auto twiceUMinusOne = [&](DWORD minor, std::vector<DWORD> tail) {
    return join({{0xFFFF0100 | minor}, Def(0, 1, 0, 0, 0), Def(3, 0.5f, 0.5f, 0.5f, 0),
                 {kOpTex, Dst(T, 0), Op(kOpMov), Dst(R, 0), Src(T, 0), Op(kOpSub), Dst(R, 0), Src(R, 0), Src(C, 3)},
                 {Op(kOpAdd), Dst(R, 1), Src(C, 0), Src(C, 0), Op(kOpDp3), Dst(R, 1), Src(R, 0), Src(R, 1)}, tail});
  };
  const std::vector<DWORD> cndAll = {Op(kOpCnd), Dst(R, 0), Src(R, 0, kSwA), Src(C, 1), Src(C, 2)};
  // The alpha write and a co-issued colour cnd reading the alpha it replaces (t0.a = 1).
  const std::vector<DWORD> pairedColourCnd = {Op(kOpMov), Dst(R, 0, kA), Src(R, 1, kSwA), Op(kOpCnd, true),
                                              Dst(R, 0, kXyz), Src(R, 0, kSwA), Src(C, 1), Src(C, 2)};
  // A colour mov with a co-issued alpha cnd, its result spread to the colour after.
  const std::vector<DWORD> pairedAlphaCnd = {Op(kOpMov), Dst(R, 0), Src(R, 1), Op(kOpMov), Dst(R, 0, kXyz),
                                             Src(R, 1, kSwA), Op(kOpCnd, true), Dst(R, 0, kA), Src(R, 0, kSwA),
                                             Src(C, 1), Src(C, 2), Op(kOpMov), Dst(R, 0, kXyz), Src(R, 0, kSwA)};
  auto texcrd = [&](std::vector<DWORD> tail) {
    return join({{0xFFFF0104}, Def(0, 0, 0, 0, 1), {kOpTex, Dst(R, 0, kXyz), Src(T, 0)}, tail});
  };
  const float c1[4] = {0, 0, 0, 0}, c2[4] = {1, 1, 1, 1}, c1g[4] = {0, 1, 0, 0}, c2m[4] = {1, 0, 1, 1};
  struct Case {
    const char* what;
    std::vector<DWORD> code;
    const float *c1, *c2;
    float edge;     // u where the decision changes
    DWORD want[4];  // left-top, right-top, left-bottom, right-bottom of the probes
  } cases[] = {
      {"1.1 r0.a", alphaFromU(1, cndAll), c1, c2, 0.5f, {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
      {"1.2 r0.a", alphaFromU(2, cndAll), c1, c2, 0.5f, {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
      {"1.3 r0.a", alphaFromU(3, cndAll), c1, c2, 0.5f, {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
      // Above the middle v < 1/2 and 1 - v > 1/2.
      {"1.4 per component", texcrd({Op(kOpMov), Dst(R, 0, kA), Src(C, 0, kSwA), Op(kOpCnd), Dst(R, 0), Src(R, 0),
                                    Src(C, 1), Src(C, 2)}),
       c1, c2, 0.5f, {0xFFFF00, 0x00FF00, 0xFF00FF, 0x0000FF}},
      {"1.4 alpha of the condition", texcrd({Op(kOpMov), Dst(R, 0, kA), Src(R, 0, kSwR), Op(kOpCnd), Dst(R, 1),
                                             Src(R, 0), Src(C, 1), Src(C, 2), Op(kOpMov), Dst(R, 0, kXyz),
                                             Src(R, 1, kSwA)}),
       c1, c2, 0.5f, {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
      {"1.1 colour cnd paired with its alpha", twiceUMinusOne(1, pairedColourCnd), c1g, c2m, 0.5f,
       {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00}},
      {"1.2 colour cnd paired with its alpha", twiceUMinusOne(2, pairedColourCnd), c1g, c2m, 0.5f,
       {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00}},
      {"1.3 colour cnd paired with its alpha", twiceUMinusOne(3, pairedColourCnd), c1g, c2m, 0.5f,
       {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00}},
      {"1.4 co-issued per component", texcrd({Op(kOpMov), Dst(R, 0, kA), Src(C, 0, kSwA), Op(kOpCnd, true),
                                              Dst(R, 0, kXyz), Src(R, 0), Src(C, 1), Src(C, 2)}),
       c1g, c2m, 0.5f, {0xFF0000, 0x000000, 0xFFFFFF, 0x00FFFF}},
      {"1.1 alpha cnd beside a colour mov", twiceUMinusOne(1, pairedAlphaCnd), c1g, c2m, 0.75f,
       {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
      {"1.2 alpha cnd beside a colour mov", twiceUMinusOne(2, pairedAlphaCnd), c1g, c2m, 0.75f,
       {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
      {"1.3 alpha cnd beside a colour mov", twiceUMinusOne(3, pairedAlphaCnd), c1g, c2m, 0.75f,
       {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
      {"1.4 alpha cnd beside a colour mov",
       texcrd({Op(kOpMov), Dst(R, 0, kA), Src(R, 0, kSwR), Op(kOpMov), Dst(R, 1, kXyz), Src(C, 0, kSwA),
               Op(kOpCnd, true), Dst(R, 1, kA), Src(R, 0, kSwA), Src(C, 1), Src(C, 2), Op(kOpMov), Dst(R, 0, kXyz),
               Src(R, 1, kSwA), Op(kOpMov), Dst(R, 0, kA), Src(C, 0, kSwA)}),
       c1g, c2m, 0.5f, {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
  };
  struct V {
    float x, y, z, u, v, w;
  } q[4] = {{-1, 1, 0.5f, 0, 0, 1}, {1, 1, 0.5f, 1, 0, 1}, {-1, -1, 0.5f, 0, 1, 0}, {1, -1, 0.5f, 1, 1, 0}};
  for (const Case& c : cases) {
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(dev_->CreatePixelShader(c.code.data(), &ps), D3D_OK) << c.what;
    dev_->SetPixelShader(ps);
    dev_->SetPixelShaderConstantF(1, c.c1, 1);
    dev_->SetPixelShaderConstantF(2, c.c2, 1);
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    Frame([&] { EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK) << c.what; });
    const std::vector<DWORD> px = Read();
    const int x = static_cast<int>(c.edge * kW);
    const int at[4][2] = {{x - 3, 28}, {x + 2, 28}, {x - 3, 35}, {x + 2, 35}};
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(Near(px[at[i][1] * kW + at[i][0]], c.want[i], 2)) << c.what << ", probe " << i;
    dev_->SetPixelShader(nullptr);
    ps->Release();
  }
}

// Model 1 pixel shaders: texcoord and texcrd read the interpolated coordinates as a colour.
TEST_F(ShaderRules, TexcoordAndTexcrdReadCoordinates) {
  struct Case {
    const char* what;
    std::vector<DWORD> code;
  } cases[] = {
      // ps_1_1: texcoord t0; mov r0, t0 (the assembler has no texcoord mnemonic).
      {"texcoord", {0xFFFF0101, 64, 0xB00F0000, 1, 0x800F0000, 0xB0E40000, 0x0000FFFF}},
      {"texcrd", Assemble("ps_1_4\ntexcrd r0.xyz, t0\nmov r0.w, c0\n")},
  };
  for (const Case& c : cases) {
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(dev_->CreatePixelShader(c.code.data(), &ps), D3D_OK) << c.what;
    dev_->SetPixelShader(ps);
    Frame([&] { ClipQuad(-1, 1, 1, -1, kWhite); });
    auto px = Read();
    // Pixel (x, y) of a quad spanning clip space reads (u, v) = (x / 64, y / 64).
    const DWORD got = px[48 * kW + 16];
    EXPECT_NEAR(Channel(got, 16), 64, 2) << c.what;
    EXPECT_NEAR(Channel(got, 8), 191, 2) << c.what;
    dev_->SetPixelShader(nullptr);
    ps->Release();
  }
}

// Projected reads: with D3DTTFF_PROJECTED a model 1 `tex` divides by the last coordinate the
// count names (w without a count), whether the coordinates come from the fixed-function
// vertex side or a vertex shader.
TEST_F(ShaderRules, ProjectedTextureReadsDivide) {
  // Left half red, right half green: u = 0.75 / 2 reads red, unprojected 0.75 reads green.
  IDirect3DTexture9* tex = Texture(2, 1, {0xFFFF0000, 0xFF00FF00});
  IDirect3DPixelShader9* ps = AssemblePS("ps_1_1\ntex t0\nmov r0, t0\n");
  IDirect3DVertexShader9* vs = AssembleVS(R"(vs_1_1
dcl_position v0
def c0, 0.75, 0.5, 0, 2
mov oPos, v0
mov oT0, c0
)");
  ASSERT_TRUE(ps && vs);
  dev_->SetTexture(0, tex);
  dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  struct Case {
    const char* what;
    bool shader;
    DWORD flags;
    DWORD want;
  } cases[] = {
      {"shader, projected, no count", true, D3DTTFF_PROJECTED, 0xFF0000},
      {"shader, projected, count 4", true, D3DTTFF_PROJECTED | D3DTTFF_COUNT4, 0xFF0000},
      {"shader, not projected", true, D3DTTFF_DISABLE, 0x00FF00},
  };
  dev_->SetPixelShader(ps);
  for (const Case& c : cases) {
    dev_->SetVertexShader(c.shader ? vs : nullptr);
    dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    Frame([&] { ClipQuad(-1, 1, 1, -1, kWhite); });
    EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.want) << c.what;
  }
  // Fixed-function vertices: coordinates (0.75, 0.5, 0, 2) per vertex, projected by the count.
  struct V {
    float x, y, z, w;
    float u, v, r, q;
  } q[4] = {{-1, 1, 0.5f, 1, 0.75f, 0.5f, 0, 2}, {1, 1, 0.5f, 1, 0.75f, 0.5f, 0, 2},
            {-1, -1, 0.5f, 1, 0.75f, 0.5f, 0, 2}, {1, -1, 0.5f, 1, 0.75f, 0.5f, 0, 2}};
  struct FixedCase {
    DWORD flags;
    DWORD want;
  } fixed[] = {{D3DTTFF_PROJECTED | D3DTTFF_COUNT4, 0xFF0000}, {D3DTTFF_DISABLE, 0x00FF00}};
  dev_->SetVertexShader(nullptr);
  for (const FixedCase& c : fixed) {
    dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    Frame([&] {
      dev_->SetFVF(D3DFVF_XYZW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0));
      EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK);
    });
    EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.want) << "fixed-function flags " << c.flags;
  }
  dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  vs->Release();
  ps->Release();
  tex->Release();
}

// Under vertex fog a vertex shader's oFog is the fog factor; one that writes none leaves it at
// 0: fully fogged.
TEST_F(ShaderRules, VertexFogReadsTheFogOutput) {
  struct Case {
    const char* what;
    const char* output;
    DWORD want;
  } cases[] = {{"no fog output", "", 0x0000FF}, {"unfogged", "o.f = 1;", 0xFF0000}, {"fogged", "o.f = 0;", 0x0000FF}};
  IDirect3DPixelShader9* ps = CompilePS("float4 main(float4 c : COLOR0) : COLOR { return c; }");
  ASSERT_NE(ps, nullptr);
  dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  dev_->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  const D3DCOLOR red[4] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
  for (const Case& c : cases)
    for (IDirect3DPixelShader9* pixel : {ps, static_cast<IDirect3DPixelShader9*>(nullptr)}) {
      std::string src = std::string("struct O { float4 p : POSITION; float4 c : COLOR0; ") +
                        (*c.output ? "float f : FOG; " : "") +
                        "};\nO main(float4 p : POSITION, float4 c : COLOR0) { O o; o.p = p; o.c = c; " + c.output +
                        " return o; }\n";
      IDirect3DVertexShader9* vs = CompileVS(src);
      ASSERT_NE(vs, nullptr) << c.what;
      dev_->SetVertexShader(vs);
      dev_->SetPixelShader(pixel);
      Frame([&] { ClipQuad(-1, 1, 1, -1, red); });
      EXPECT_EQ(Read()[32 * kW + 32] & 0xFFFFFF, c.want) << c.what << (pixel ? " with a pixel shader" : "");
      dev_->SetVertexShader(nullptr);
      vs->Release();
    }
  dev_->SetPixelShader(nullptr);
  ps->Release();
}

// Interpolated values are those at Direct3D's pixel centres: sin of a coordinate written to a
// float target matches the CPU's to float precision (a sampling shift of 1/128 pixel shows as
// errors near 1e-3).
TEST_F(ShaderRules, PixelShaderSinesAtPixelCentres) {
  IDirect3DPixelShader9* ps = CompilePS(
      "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
      "  return float4(sin(uv.x * 6.2831853), cos(uv.y * 6.2831853), 0, 1);\n}\n");
  ASSERT_NE(ps, nullptr);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev_->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &tex, nullptr),
            D3D_OK);
  IDirect3DSurface9 *rt = nullptr, *back = nullptr;
  tex->GetSurfaceLevel(0, &rt);
  dev_->GetRenderTarget(0, &back);
  dev_->SetRenderTarget(0, rt);
  dev_->SetPixelShader(ps);
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  Frame([&] { ClipQuad(-1, 1, 1, -1, kWhite); });
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A32B32G32R32F, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(dev_->GetRenderTargetData(rt, sys), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y : {5u, 31u, 50u})
    for (UINT x : {3u, 17u, 40u, 63u}) {
      const float* px = reinterpret_cast<const float*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch) + x * 4;
      // A quad over clip space puts pixel x's centre at u = x / 64.
      EXPECT_NEAR(px[0], std::sin(x / 64.0 * 6.2831853), 5e-5) << x << "," << y;
      EXPECT_NEAR(px[1], std::cos(y / 64.0 * 6.2831853), 5e-5) << x << "," << y;
    }
  sys->UnlockRect();
  sys->Release();
  dev_->SetRenderTarget(0, back);
  dev_->SetPixelShader(nullptr);
  ps->Release();
  back->Release();
  rt->Release();
  tex->Release();
}

// What the device's GLSL version lacks (bit counts of 4.00) is refused when the shader compiles,
// with the reason, not found at its first draw.
TEST_F(ShaderRules, FormsTheDevicesGlslLacksAreRefusedAtCompileTime) {
  const struct {
    const char* source;
    const char* lacking;
  } kCases[] = {
      {"float4 main() : COLOR { return float4(0, countbits(5u) == 2 ? 1 : 0, 0, 1); }", "'bitCount'"},
      {"float4 main() : COLOR { return float4(0, reversebits(1u) == 0x80000000u ? 1 : 0, 0, 1); }",
       "'bitfieldReverse'"},
      {"float4 main() : COLOR { return float4(0, firstbithigh(8u) == 3 ? 1 : 0, 0, 1); }", "'findMSB'"},
  };
  for (const auto& c : kCases) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXCompileShader(c.source, static_cast<UINT>(std::strlen(c.source)), nullptr, nullptr, "main",
                                         "ps_3_0", 0, &code, &errors, nullptr);
    const std::string why = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (errors) errors->Release();
    if (code) code->Release();
    EXPECT_TRUE(FAILED(hr)) << c.source;
    EXPECT_NE(why.find(c.lacking), std::string::npos) << c.source << ": " << why;
  }
}

// HLSL forms D3DXCompileShader takes, each drawing green.
TEST_F(ShaderRules, HlslFormsCompileAndRun) {
  struct Case {
    const char* what;
    const char* source;
    const char* profile;
    const char* constant = nullptr;  // a constant the table must hold, with its register count
    UINT registers = 0;
    std::vector<float> defaults = {};
  } cases[] = {
      {"uniform entry-point parameter",
       "float4 main(uniform float4 tint) : COLOR { return tint; }", "ps_2_0"},
      {"constant-expression array size",
       "static const int N = 2;\nfloat4 k[N * 2];\nfloat4 main() : COLOR { return k[3]; }", "ps_2_0"},
      {"struct declared with a variable",
       "struct S { float4 c; } s;\nfloat4 main() : COLOR { return s.c; }", "ps_2_0"},
      {"static initialiser calling a function",
       "static const float4 g = float4(normalize(float3(0, 3, 0)), 1);\nfloat4 main() : COLOR { return g; }",
       "ps_2_0"},
      {"texture and sampler objects",
       "Texture2D t; SamplerState s;\nfloat4 main() : COLOR { return t.Sample(s, float2(0.75, 0.5)); }", "ps_2_0"},
      {"texture object sampled through a sampler",
       "Texture2D t; sampler s;\nfloat4 main() : COLOR { return t.Sample(s, float2(0.75, 0.5)); }", "ps_2_0"},
      {"sampler2D through tex2D",
       "sampler2D s;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, float2(0.75, uv.y)); }", "ps_2_0"},
      {"uniform parameter changed in the body",
       "float4 main(uniform float4 tint) : COLOR { tint.g--; tint.g += 1; return tint; }", "ps_2_0", "$tint", 1},
      {"uniform int parameter decremented",
       "float4 main(uniform int n, uniform float4 tint) : COLOR { --n; return tint; }", "ps_2_0", "$tint", 1},
      {"array size from a float literal", "float4 k[4.1];\nfloat4 main() : COLOR { return k[3]; }", "ps_2_0", "k", 4},
      {"array size from a float constant", "static const float F = 2.5;\nfloat4 k[F * 2];\n"
       "float4 main() : COLOR { return k[4]; }", "ps_2_0", "k", 5},
      {"array size from integer division", "static const int N = 7;\nfloat4 k[N / 2];\n"
       "float4 main() : COLOR { return k[2]; }", "ps_2_0", "k", 3},
      {"array size from a bool constant", "float4 k[true];\nfloat4 main() : COLOR { return k[0]; }", "ps_2_0", "k", 1},
      {"array size from a const int", "const int N = 3;\nfloat4 k[N];\nfloat4 main() : COLOR { return k[N - 1]; }",
       "ps_2_0", "k", 3},
      {"typedef'd row_major matrix",
       "typedef row_major float4x4 mat_t;\nmat_t m;\nfloat4 main() : COLOR { return mul(float4(1, 0, 0, 0), m); }",
       "ps_2_0"},
      {"typedef'd column_major matrix",
       "typedef column_major float4x4 mat_t;\nmat_t m;\nfloat4 main() : COLOR { return mul(m, float4(1, 0, 0, 0)); }",
       "ps_2_0"},
      {"struct with semantics declared in the signature",
       "float4 main(struct { float4 c : COLOR0; } i) : COLOR { return float4(0, i.c.g, 0, 1); }", "ps_2_0"},
      {"global initialiser calling a function",
       "float4 f() { return float4(0, 1, 0, 1); }\nstatic float4 g = f();\nfloat4 main() : COLOR { return g; }",
       "ps_2_0"},
      {"global initialisers calling functions, in order",
       "float4 f(float4 v) { return v.yxzw; }\nstatic float4 a = f(float4(1, 0, 0, 1));\nstatic float4 b = f(a.yxzw);\n"
       "float4 main() : COLOR { return b; }",
       "ps_2_0"},
      {"constant with a brace initialiser", "float4 k = {0, 1, 0, 1};\nfloat4 main() : COLOR { return k; }", "ps_2_0",
       "k", 1, {0, 1, 0, 1}},
      {"array with brace initialisers",
       "float4 k[2] = {{1, 0, 0, 1}, {0, -1, 0, 1}};\nfloat4 main() : COLOR { return k[1]; }", "ps_2_0", "k", 2,
       {1, 0, 0, 1, 0, -1, 0, 1}},
      {"matrix with a brace initialiser",
       "row_major float2x4 m = {{0, 1, 0, 1}, {1, 0, 1, 0}};\nfloat4 main() : COLOR { return m[0]; }", "ps_2_0", "m",
       2,
       {0, 1, 0, 1, 1, 0, 1, 0}},
  };
  IDirect3DTexture9* tex = Texture(2, 1, {0xFFFF0000, 0xFF00FF00});
  dev_->SetTexture(0, tex);
  const float green[4] = {0, 1, 0, 1};
  for (const Case& c : cases) {
    ID3DXConstantTable* table = nullptr;
    IDirect3DPixelShader9* ps = CompilePS(c.source, c.profile, &table);
    if (!ps) {
      ADD_FAILURE() << c.what;
      continue;
    }
    if (c.constant) {
      D3DXHANDLE h = table->GetConstantByName(nullptr, c.constant);
      D3DXCONSTANT_DESC cd{};
      UINT n = 1;
      EXPECT_EQ(table->GetConstantDesc(h, &cd, &n), D3D_OK) << c.what;
      EXPECT_EQ(cd.RegisterCount, c.registers) << c.what;
      if (!c.defaults.empty()) {
        ASSERT_NE(cd.DefaultValue, nullptr) << c.what;
        const float* d = static_cast<const float*>(cd.DefaultValue);
        EXPECT_EQ(std::vector<float>(d, d + c.defaults.size()), c.defaults) << c.what;
      }
    }
    // Every float4 constant the shader has is set to green.
    SetPixelFloat4Constants(table, green, true);
    table->Release();
    dev_->SetPixelShader(ps);
    Frame([&] { ClipQuad(-1, 1, 1, -1, kWhite); });
    EXPECT_TRUE(Near(Read()[32 * kW + 32], 0xFF00FF00, 1)) << c.what;
    dev_->SetPixelShader(nullptr);
    ps->Release();
  }
  tex->Release();
}

}  // namespace
}  // namespace shadertest

namespace shadertest {
namespace {

// Pre-transformed vertices feed a model 3 pixel shader directly: elements of usages the fixed
// function has no use for reach the inputs of the same usage, as given.
TEST_F(ShaderRules, PretransformedElementsReachPixelShaderInputs) {
  struct Case {
    const char* semantic;
    BYTE usage, index, type;
    DWORD want;
  } cases[] = {
      {"BLENDWEIGHT0", D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT4, 0x4080BF},
      {"BLENDINDICES0", D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_FLOAT4, 0x4080BF},
      {"NORMAL0", D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT4, 0x4080BF},
      {"NORMAL1", D3DDECLUSAGE_NORMAL, 1, D3DDECLTYPE_FLOAT3, 0x4080BF},
      {"TANGENT0", D3DDECLUSAGE_TANGENT, 0, D3DDECLTYPE_FLOAT4, 0x4080BF},
      {"BINORMAL0", D3DDECLUSAGE_BINORMAL, 0, D3DDECLTYPE_FLOAT4, 0x4080BF},
      {"BINORMAL0", D3DDECLUSAGE_BINORMAL, 0, D3DDECLTYPE_FLOAT2, 0x408000},
      {"FOG", D3DDECLUSAGE_FOG, 0, D3DDECLTYPE_FLOAT1, 0x400000},
  };
  struct V {
    float x, y, z, rhw;
    float value[4];
  } q[4] = {{0, 0, 0.5f, 1, {0.25f, 0.5f, 0.75f, 1}},
            {kW, 0, 0.5f, 1, {0.25f, 0.5f, 0.75f, 1}},
            {0, kH, 0.5f, 1, {0.25f, 0.5f, 0.75f, 1}},
            {kW, kH, 0.5f, 1, {0.25f, 0.5f, 0.75f, 1}}};
  for (const Case& c : cases) {
    const std::string src = std::string("float4 main(float4 v : ") + c.semantic +
                            ") : COLOR { return float4(v.xyz, 1); }";
    IDirect3DPixelShader9* ps = CompilePS(src, "ps_3_0");
    const D3DVERTEXELEMENT9 e[] = {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
                                   {0, 16, c.type, D3DDECLMETHOD_DEFAULT, c.usage, c.index},
                                   D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev_->CreateVertexDeclaration(e, &decl), D3D_OK);
    ASSERT_NE(ps, nullptr) << c.semantic;
    dev_->SetVertexDeclaration(decl);
    dev_->SetPixelShader(ps);
    Frame([&] { EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK) << c.semantic; });
    EXPECT_TRUE(Near(Read()[32 * kW + 32], c.want, 2)) << c.semantic << " type " << int(c.type);
    dev_->SetPixelShader(nullptr);
    dev_->SetVertexDeclaration(nullptr);
    decl->Release();
    ps->Release();
  }
}

// A declaration with a pre-transformed position is drawn as pre-transformed: the bound vertex
// shader (which would move the quad and paint it green) takes no part, with or without a pixel
// shader, and z outside 0..1 is still drawn with depth testing off.
TEST_F(ShaderRules, PretransformedDeclarationBypassesTheVertexShader) {
  IDirect3DVertexShader9* vs = CompileVS(
      "struct O { float4 p : POSITION; float4 c : COLOR0; };\n"
      "O main(float4 p : POSITION, float4 c : COLOR0) { O o; o.p = float4(p.xy / 16 - 1, 0.5, 1);\n"
      "  o.c = float4(0, 1, 0, 1); return o; }\n");
  IDirect3DPixelShader9* ps = CompilePS("float4 main(float4 c : COLOR0) : COLOR { return c; }");
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(ps, nullptr);
  const D3DVERTEXELEMENT9 e[] = {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
                                 {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                                 D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(e, &decl), D3D_OK);
  struct Case {
    IDirect3DPixelShader9* ps;
    float z;
    DWORD zEnable;
  } cases[] = {{nullptr, 0.5f, D3DZB_TRUE}, {ps, 0.5f, D3DZB_TRUE}, {nullptr, 1.5f, D3DZB_FALSE},
               {ps, -0.5f, D3DZB_FALSE}};
  for (const Case& c : cases) {
    struct V {
      float x, y, z, rhw;
      D3DCOLOR c;
    } q[4] = {{8, 8, c.z, 1, 0xFFFF0000}, {24, 8, c.z, 1, 0xFFFF0000}, {8, 24, c.z, 1, 0xFFFF0000},
              {24, 24, c.z, 1, 0xFFFF0000}};
    dev_->SetRenderState(D3DRS_ZENABLE, c.zEnable);
    dev_->SetVertexDeclaration(decl);
    dev_->SetVertexShader(vs);
    dev_->SetPixelShader(c.ps);
    Frame([&] { EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK); });
    std::vector<DWORD> px = Read();
    const std::string what = std::string(c.ps ? "pixel shader" : "fixed-function pixels") + ", z " + std::to_string(c.z);
    EXPECT_EQ(px[12 * kW + 12] & 0xFFFFFF, 0xFF0000u) << what;
    EXPECT_EQ(px[40 * kW + 40] & 0xFFFFFF, 0u) << what;
  }
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev_->SetVertexShader(nullptr);
  dev_->SetPixelShader(nullptr);
  dev_->SetVertexDeclaration(nullptr);
  decl->Release();
  vs->Release();
  ps->Release();
}

}  // namespace
}  // namespace shadertest
