// Constant registers: a value set at register N reaches the HLSL constant declared at (or
// allocated to) that register, and the constant table reports the same registers. Compile and
// assembly errors come back as failures with their messages.
#include <functional>
#include <regex>

#include "Platform/D3D9/D3D9ShaderFixture.h"

namespace shadertest {
namespace {

// Compiles small shaders, checks the registers their constant tables report, then writes values to
// those registers and reads the drawn colour back. The pixel shader cases come from one table of
// sources, expected entries and setter functions, and run through a single parameterised test. The
// vertex shader tests colour a quad with one matrix of a large array and share a drawing helper,
// which expects constants and textures to be set beforehand. Other tests feed in bad source, bad
// tokens, bad declarations and out-of-range registers and check the refusal, or read objects back
// from the device.
struct RegisterCase {
  const char* name;
  const char* profile;
  const char* declarations;
  const char* body;
  // Expected table entries: name, set, first register, count.
  std::vector<std::tuple<const char*, D3DXREGISTER_SET, UINT, UINT>> table;
  // Called after both shaders are bound and while the table is still alive. A setter writes either
  // straight to device registers or through the table's handles.
  std::function<void(IDirect3DDevice9*, ID3DXConstantTable*)> set;
  float want[3];
};

// v * M for Direct3D's column_major register image (register k holds column k).
float Dot4(const float* v, const float* r) { return v[0] * r[0] + v[1] * r[1] + v[2] * r[2] + v[3] * r[3]; }

// The shader sources spell this vector out as float4(0.5, 0.25, 0.125, 1), so a change here must
// be made there too.
const float kV[4] = {0.5f, 0.25f, 0.125f, 1.f};
// Against kV the first three registers give 0.175, 0.25 and 0.5. The results differ and stay
// within 0..1, so a swapped column shows and nothing saturates.
const float kMatrixRegs[16] = {0.2f, 0.1f, 0.0f, 0.05f, 0.1f, 0.3f, 0.2f, 0.1f,
                               0.4f, 0.0f, 0.8f, 0.2f, 0.0f, 0.0f, 0.0f, 1.0f};

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores.
std::vector<RegisterCase> Cases() {
  std::vector<RegisterCase> v;
  v.push_back({"Float4AtC5", "ps_2_0", "float4 A : register(c5);", "return A;",
               {{"A", D3DXRS_FLOAT4, 5, 1}},
               [](IDirect3DDevice9* d, ID3DXConstantTable*) {
                 float a[4] = {0.2f, 0.4f, 0.6f, 1};
                 d->SetPixelShaderConstantF(5, a, 1);
               },
               {0.2f, 0.4f, 0.6f}});
  // The fourth register would give 1, but .xyz drops it and the shader writes its own alpha, so
  // only c10..c12 affect the colour.
  v.push_back({"Float4x4AtC10", "ps_2_0", "float4x4 M : register(c10);",
               "return float4(mul(float4(0.5, 0.25, 0.125, 1), M).xyz, 1);",
               {{"M", D3DXRS_FLOAT4, 10, 4}},
               [](IDirect3DDevice9* d, ID3DXConstantTable*) { d->SetPixelShaderConstantF(10, kMatrixRegs, 4); },
               {Dot4(kV, kMatrixRegs), Dot4(kV, kMatrixRegs + 4), Dot4(kV, kMatrixRegs + 8)}});
  // A column-major float4x3 takes three registers, so B[2] starts at 20 + 2 * 3 = 26.
  v.push_back({"Float4x3ArrayElementTwo", "ps_2_0", "float4x3 B[3] : register(c20);",
               "return float4(mul(float4(0.5, 0.25, 0.125, 1), B[2]), 1);",
               {{"B", D3DXRS_FLOAT4, 20, 9}},
               [](IDirect3DDevice9* d, ID3DXConstantTable*) {
                 // The whole array is filled first and element 2 written over it. Reading another
                 // element gives 0.9 * 1.875, about 1.69, which saturates to white instead of the
                 // expected colour.
                 std::vector<float> junk(36, 0.9f);
                 d->SetPixelShaderConstantF(20, junk.data(), 9);
                 d->SetPixelShaderConstantF(26, kMatrixRegs, 3);
               },
               {Dot4(kV, kMatrixRegs), Dot4(kV, kMatrixRegs + 4), Dot4(kV, kMatrixRegs + 8)}});
  // Five passes of 0.125 add up to 0.625 in red. A different count shifts red by at least one
  // eighth.
  v.push_back({"IntLoopCountAtI3", "ps_3_0", "int4 N : register(i3);",
               "float acc = 0; for (int i = 0; i < N.x; i++) acc += 0.125; return float4(acc, 0.5, 0, 1);",
               {{"N", D3DXRS_INT4, 3, 1}},
               [](IDirect3DDevice9* d, ID3DXConstantTable*) {
                 int n[4] = {5, 0, 1, 0};
                 d->SetPixelShaderConstantI(3, n, 1);
               },
               {0.625f, 0.5f, 0.f}});
  v.push_back({"BoolTrueAtB2", "ps_3_0", "bool F : register(b2);",
               "return F ? float4(1, 0, 0, 1) : float4(0, 1, 0, 1);",
               {{"F", D3DXRS_BOOL, 2, 1}},
               [](IDirect3DDevice9* d, ID3DXConstantTable*) {
                 // The neighbouring registers hold the opposite value, so reading b0 or b1 would
                 // turn the result green instead of red.
                 BOOL b[3] = {FALSE, FALSE, TRUE};
                 d->SetPixelShaderConstantB(0, b, 3);
               },
               {1.f, 0.f, 0.f}});
  v.push_back({"BoolFalseAtB2", "ps_3_0", "bool F : register(b2);",
               "return F ? float4(1, 0, 0, 1) : float4(0, 1, 0, 1);",
               {{"F", D3DXRS_BOOL, 2, 1}},
               [](IDirect3DDevice9* d, ID3DXConstantTable*) {
                 // The mirror of the case before it: together they show that the register's value
                 // picks the branch, since a shader stuck on one side passes only one of them.
                 BOOL b[3] = {TRUE, TRUE, FALSE};
                 d->SetPixelShaderConstantB(0, b, 3);
               },
               {0.f, 1.f, 0.f}});
  // E claims c0, so X and Y are allocated c1 and c2, and Unused gets neither a register nor a
  // table entry.
  v.push_back({"AllocatedAroundAnExplicitRegister", "ps_2_0",
               "float4 X; float4 E : register(c0); float4 Unused; float4 Y;", "return X + Y * 0.5 + E;",
               {{"X", D3DXRS_FLOAT4, 1, 1}, {"Y", D3DXRS_FLOAT4, 2, 1}, {"E", D3DXRS_FLOAT4, 0, 1}},
               [](IDirect3DDevice9* d, ID3DXConstantTable*) {
                 // In register order these are E, X and Y. Red is 0.2 + 0.4 * 0.5 + 0.1 = 0.5,
                 // green 0.2, and blue 0.2 + 0.2 * 0.5 = 0.3.
                 float r[12] = {0.1f, 0, 0, 0, 0.2f, 0.2f, 0.2f, 0, 0.4f, 0.f, 0.2f, 0};
                 d->SetPixelShaderConstantF(0, r, 3);
               },
               {0.5f, 0.2f, 0.3f}});
  // Pad is added in the body so that it counts as used and pushes M to c1. Its value is set to
  // zero, which leaves the matrix product as the colour.
  v.push_back({"TableSetMatrixOnAllocatedMatrix", "ps_2_0", "float4 Pad; float4x4 M;",
               "return float4(mul(float4(0.5, 0.25, 0.125, 1), M).xyz, 1) + Pad;",
               {{"Pad", D3DXRS_FLOAT4, 0, 1}, {"M", D3DXRS_FLOAT4, 1, 4}},
               [](IDirect3DDevice9* d, ID3DXConstantTable* t) {
                 // The table takes Direct3D's row-vector matrix and writes what mul(v, M) needs.
                 D3DXMATRIX m;
                 // Register c holds column c, so the values are transposed into the row and column
                 // layout of D3DXMATRIX: kMatrixRegs[3], the last value of the first register,
                 // lands in m.m[3][0].
                 for (int c = 0; c < 4; ++c)
                   for (int r = 0; r < 4; ++r) m.m[r][c] = kMatrixRegs[c * 4 + r];
                 EXPECT_EQ(t->SetMatrix(d, "M", &m), D3D_OK);
                 D3DXVECTOR4 pad(0.f, 0.f, 0.f, 0.f);
                 EXPECT_EQ(t->SetVector(d, t->GetConstantByName(nullptr, "Pad"), &pad), D3D_OK);
               },
               {Dot4(kV, kMatrixRegs), Dot4(kV, kMatrixRegs + 4), Dot4(kV, kMatrixRegs + 8)}});
  // Only the last element is read, yet the table must report three registers from c0, and the
  // handle of element 2 must lead to c2.
  v.push_back({"ImplicitArrayElement", "ps_2_0", "float4 Arr[3];", "return Arr[2];",
               {{"Arr", D3DXRS_FLOAT4, 0, 3}},
               [](IDirect3DDevice9* d, ID3DXConstantTable* t) {
                 D3DXVECTOR4 e(0.3f, 0.6f, 0.9f, 1.f);
                 EXPECT_EQ(t->SetVector(d, t->GetConstantElement(t->GetConstantByName(nullptr, "Arr"), 2), &e), D3D_OK);
               },
               {0.3f, 0.6f, 0.9f}});
  return v;
}

class RegisterTable : public ShaderDevice, public ::testing::WithParamInterface<RegisterCase> {};

// The positions are already in clip space. The vertex shader exists so that the pixel shader under
// test is paired with one of the same shader model.
const char* const kPassVS = "float4 main(float4 p : POSITION) : POSITION { return p; }";

TEST_P(RegisterTable, ConstantReachesItsRegister) {
  const RegisterCase& c = GetParam();
  std::string ps = std::string(c.declarations) + "\nfloat4 main() : COLOR {\n" + c.body + "\n}\n";
  // Replaces the first two letters, so ps_3_0 becomes vs_3_0; a shader model 3 pixel shader has to
  // be drawn with a model 3 vertex shader.
  std::string vsProfile = std::string(c.profile).replace(0, 2, "vs");
  IDirect3DVertexShader9* vs = CompileVS(kPassVS, vsProfile.c_str());
  ID3DXConstantTable* table = nullptr;
  IDirect3DPixelShader9* pixel = CompilePS(ps, c.profile, &table);
  ASSERT_TRUE(vs && pixel && table);
  D3DXCONSTANTTABLE_DESC td;
  ASSERT_EQ(table->GetDesc(&td), D3D_OK);
  // Comparing the count as well as the entries catches a constant the table reports but the case
  // does not list.
  EXPECT_EQ(td.Constants, c.table.size());
  for (const auto& e : c.table) {
    D3DXHANDLE h = table->GetConstantByName(nullptr, std::get<0>(e));
    ASSERT_NE(h, nullptr) << std::get<0>(e);
    D3DXCONSTANT_DESC d;
    // On input this is the number of descriptions the caller has room for, so it must be set
    // before the call.
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc(h, &d, &n), D3D_OK);
    EXPECT_STREQ(d.Name, std::get<0>(e));
    EXPECT_EQ(d.RegisterSet, std::get<1>(e)) << d.Name;
    EXPECT_EQ(d.RegisterIndex, std::get<2>(e)) << d.Name;
    EXPECT_EQ(d.RegisterCount, std::get<3>(e)) << d.Name;
  }
  // This carries weight for the case that declares Unused without reading it; for the others the
  // name simply does not exist.
  EXPECT_EQ(table->GetConstantByName(nullptr, "Unused"), nullptr);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(pixel);
  dev_->SetFVF(D3DFVF_XYZW);
  // Setters that go through the table need it here, so the table is released only at the end of
  // the test.
  c.set(dev_, table);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
  dev_->BeginScene();
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 16), D3D_OK);
  dev_->EndScene();
  auto px = Read();
  EXPECT_TRUE(Near(px[(kH / 2) * kW + kW / 2], Pack(c.want), 1));
  table->Release();
  vs->Release();
  pixel->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RegisterCase>& i) { return std::string(i.param.name); });

// Compile failures: the HRESULT, the message with file, line and column, and no shader.
struct ErrorCase {
  const char* name;
  const char* source;
  const char* entry;
  const char* profile;
  int line;              // 0: any
  const char* fragment;  // expected in the message
};

class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompileErrors, FailWithTheCompilersMessage) {
  const ErrorCase& c = GetParam();
  // A non-null start value proves that the failing call itself writes null. The pointer is only
  // compared, never followed.
  ID3DXBuffer* code = reinterpret_cast<ID3DXBuffer*>(1);
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXCompileShader(c.source, static_cast<UINT>(std::strlen(c.source)), nullptr, nullptr, c.entry,
                                 c.profile, 0, &code, &errors, nullptr);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(code, nullptr);
  ASSERT_NE(errors, nullptr);
  std::string text(static_cast<const char*>(errors->GetBufferPointer()));
  errors->Release();
  // The matches point into text, so text must stay alive and unchanged while they are read. Group
  // 1 is the line and group 2 the column.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(memory\((\d+),(\d+)\): error X\d+: )"))) << text;
  if (c.line) {
    EXPECT_EQ(std::stoi(m[1]), c.line) << text;
  }
  EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompileErrors,
    ::testing::Values(
        ErrorCase{"SyntaxError", "float4 A;\n\nfloat4 main() : COLOR {\n  return A +* 2;\n}\n", "main", "ps_2_0", 4, ""},
        ErrorCase{"UndeclaredIdentifier", "float4 main() : COLOR {\n  return Missing;\n}\n", "main", "ps_2_0", 2,
                  "Missing"},
        ErrorCase{"NoEntryPoint", "float4 other() : COLOR { return 1; }\n", "main", "ps_2_0", 0, "entrypoint"},
        ErrorCase{"BadProfile", "float4 main() : COLOR { return 1; }\n", "main", "ps_9_9", 0, "ps_9_9"},
        ErrorCase{"UnterminatedFunction", "float4 main() : COLOR {\n return 1;\n", "main", "ps_2_0", 0, ""},
        ErrorCase{"WrongRegisterKind", "float4 A : register(b3);\nfloat4 main() : COLOR { return A; }\n", "main",
                  "ps_2_0", 1, "A"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

TEST(AssemblyErrors, FailWithTheAssemblersMessage) {
  const char* src = "vs_1_1\nmov oPos, v0\nnosuchop r0, r1\n";
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  EXPECT_EQ(D3DXAssembleShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, 0, &code, &errors), E_FAIL);
  EXPECT_EQ(code, nullptr);
  ASSERT_NE(errors, nullptr);
  std::string text(static_cast<const char*>(errors->GetBufferPointer()));
  errors->Release();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(memory\(3,\d+\): error)"))) << text;
}

TEST(CompileMacros, DefinesSelectCodeAndKeepLineNumbers) {
  const char* src = "#ifdef RED\nfloat4 main() : COLOR { return float4(1,0,0,1); }\n#else\nfloat4 main() : COLOR { return oops; }\n#endif\n";
  // The pair of null pointers ends the list; the compiler is given no count.
  D3DXMACRO red[] = {{"RED", ""}, {nullptr, nullptr}};
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  EXPECT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), red, nullptr, "main", "ps_2_0", 0, &code,
                              &errors, nullptr),
            D3D_OK);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(D3DXGetShaderVersion(static_cast<const DWORD*>(code->GetBufferPointer())), D3DPS_VERSION(2, 0));
  // The size found by walking the tokens to the end token must equal the buffer's size in bytes,
  // so nothing may trail the shader.
  EXPECT_EQ(D3DXGetShaderSize(static_cast<const DWORD*>(code->GetBufferPointer())), code->GetBufferSize());
  code->Release();
  if (errors) errors->Release();
  // Cleared so that the assertion after the second compile sees only what that call writes, not
  // the buffer already released.
  errors = nullptr;
  EXPECT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "main", "ps_2_0", 0, &code,
                              &errors, nullptr),
            E_FAIL);
  ASSERT_NE(errors, nullptr);
  std::string text(static_cast<const char*>(errors->GetBufferPointer()));
  errors->Release();
  EXPECT_NE(text.find("memory(4,"), std::string::npos) << text;
}

class VertexRegisters : public ShaderDevice {
 protected:
  // A full-screen quad drawn by the shaders shows kV through the bone at kMatrixRegs.
  void ExpectTheBoneOfTheRegisters(IDirect3DVertexShader9* vs, IDirect3DPixelShader9* ps) {
    dev_->SetVertexShader(vs);
    dev_->SetPixelShader(ps);
    dev_->SetFVF(D3DFVF_XYZW);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    dev_->BeginScene();
    const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 16), D3D_OK);
    dev_->EndScene();
    // These are 0.175, 0.25 and 0.5. The vertices all get the same colour, so interpolation cannot
    // change it and one pixel is enough.
    float want[3] = {Dot4(kV, kMatrixRegs), Dot4(kV, kMatrixRegs + 4), Dot4(kV, kMatrixRegs + 8)};
    EXPECT_TRUE(Near(Read()[32 * kW + 32], Pack(want), 1));
  }
};

// The meta-effects' largest bone palette: 73 float4x3 (219 registers) at c20; the last one is
// c236..c238. A texture at sampler 7 is read as well.
TEST_F(VertexRegisters, LastBoneOfA73BonePaletteAndSamplerSeven) {
  ID3DXConstantTable* table = nullptr;
  IDirect3DVertexShader9* vs = CompileVS(R"(
float4x3 Bones[73] : register(c20);
struct O { float4 p : POSITION; float4 c : COLOR0; };
O main(float4 p : POSITION) { O o; o.p = p; o.c = float4(mul(float4(0.5, 0.25, 0.125, 1), Bones[72]), 1); return o; }
)", "vs_2_0", &table);
  // The texture is white, so the product keeps the vertex colour only if sampler 7 really delivers
  // it.
  IDirect3DPixelShader9* ps = CompilePS(R"(
sampler S : register(s7);
float4 main(float4 c : COLOR0) : COLOR { return c * tex2D(S, float2(0.5, 0.5)); }
)");
  ASSERT_TRUE(vs && ps && table);
  D3DXCONSTANT_DESC d;
  UINT n = 1;
  // D3DX accepts a constant's name where a handle is expected, so no lookup is needed first.
  ASSERT_EQ(table->GetConstantDesc("Bones", &d, &n), D3D_OK);
  EXPECT_EQ(d.RegisterIndex, 20u);
  EXPECT_EQ(d.RegisterCount, 219u);
  EXPECT_EQ(d.Elements, 73u);
  EXPECT_EQ(d.Class, D3DXPC_MATRIX_COLUMNS);
  EXPECT_EQ(d.Rows, 4u);
  EXPECT_EQ(d.Columns, 3u);
  table->Release();
  std::vector<float> junk(219 * 4, 0.9f);
  dev_->SetVertexShaderConstantF(20, junk.data(), 219);
  // Must follow the junk, which covers c236..c238 too. Bones[72] starts at 20 + 72 * 3 = 236.
  dev_->SetVertexShaderConstantF(236, kMatrixRegs, 3);
  IDirect3DTexture9* white = Texture(1, 1, {0xFFFFFFFF});
  dev_->SetTexture(7, white);
  ExpectTheBoneOfTheRegisters(vs, ps);
  dev_->SetTexture(7, nullptr);
  white->Release();
  vs->Release();
  ps->Release();
}

// A bone picked by a float, as skinned meshes pick theirs by their BLENDINDICES: the index is
// taken whole, from a constant and from an input of the vertex alike.
TEST_F(VertexRegisters, ABoneIndexedByAFloatIsTheBoneOfThatNumber) {
  // Both expressions give 71: the first reads it from the constant, the second computes 1 * 71 + 0
  // from the vertex's w and Pick.y.
  for (const char* pick : {"Pick.x", "p.w * 71 + Pick.y"}) {
    SCOPED_TRACE(pick);
    // The bone indexed by the BLENDINDICES input is multiplied by zero, so it puts a second kind
    // of index in the shader without adding to the expected colour.
    IDirect3DVertexShader9* vs = CompileVS(std::string(R"(
float4x3 Bones[72] : register(c20);
float4 Pick : register(c10);
struct O { float4 p : POSITION; float4 c : COLOR0; };
O main(float4 p : POSITION, float4 i : BLENDINDICES) {
  O o; o.p = p; float4 v = float4(0.5, 0.25, 0.125, 1);
  o.c = float4(mul(v, Bones[)") + pick + R"(]) + mul(v, Bones[i.x]) * 0, 1); return o; }
)", "vs_2_0");
    IDirect3DPixelShader9* ps = CompilePS("float4 main(float4 c : COLOR0) : COLOR { return c; }");
    ASSERT_TRUE(vs && ps);
    std::vector<float> junk(216 * 4, 0.9f);
    dev_->SetVertexShaderConstantF(20, junk.data(), 216);
    // The last of the 72 bones starts at c233, which is 20 + 71 * 3. An index one too low reads
    // junk and saturates.
    dev_->SetVertexShaderConstantF(20 + 3 * 72 - 3, kMatrixRegs, 3);
    const float pick72[4] = {71, 0, 0, 0};
    dev_->SetVertexShaderConstantF(10, pick72, 1);
    ExpectTheBoneOfTheRegisters(vs, ps);
    vs->Release();
    ps->Release();
  }
}

class BadShaderObjects : public ShaderDevice {};

TEST_F(BadShaderObjects, GarbageAndTruncatedTokensAreRefused) {
  IDirect3DVertexShader9* vs = nullptr;
  // The first token is not a shader version, so the call must refuse the stream and leave vs null.
  const DWORD garbage[] = {0x12345678, 0, 0, 0};
  EXPECT_EQ(dev_->CreateVertexShader(garbage, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(vs, nullptr);
  // A compiled buffer whose comment claims more data than there is.
  const char* src = "float4 main(float4 p : POSITION) : POSITION { return p; }";
  ID3DXBuffer* code = nullptr;
  ASSERT_EQ(D3DXCompileShader(src, static_cast<UINT>(std::strlen(src)), nullptr, nullptr, "main", "vs_2_0", 0, &code,
                              nullptr, nullptr),
            D3D_OK);
  // The tokens are copied because the buffer is released next. The buffer size is in bytes, hence
  // the division by 4.
  std::vector<DWORD> t(static_cast<const DWORD*>(code->GetBufferPointer()),
                       static_cast<const DWORD*>(code->GetBufferPointer()) + code->GetBufferSize() / 4);
  code->Release();
  // The complete stream is accepted first, which ties the later refusal to the cut and not to the
  // shader.
  ASSERT_EQ(dev_->CreateVertexShader(t.data(), &vs), D3D_OK);
  vs->Release();
  // The stream is cut after six tokens; end tokens fill the rest of the memory the comment's
  // length claims, so the stream stays readable and only its contents are wrong.
  std::vector<DWORD> cut(t.begin(), t.begin() + 6);
  // A comment token holds its length in 15 bits, at most 0x7FFF tokens, so 0x8001 extra ones cover
  // the longest claim.
  cut.resize(cut.size() + 0x8001, 0x0000FFFF);
  EXPECT_EQ(dev_->CreateVertexShader(cut.data(), &vs), D3DERR_INVALIDCALL);
  IDirect3DPixelShader9* ps = nullptr;
  // The stream is valid but its version token marks a vertex shader, so creating a pixel shader
  // from it must fail.
  EXPECT_EQ(dev_->CreatePixelShader(t.data(), &ps), D3DERR_INVALIDCALL);
  // Declarations: duplicate usages and a missing end are refused.
  IDirect3DVertexDeclaration9* decl = nullptr;
  // The offsets 0 and 12 do not overlap; only the repeated usage and usage index clash.
  const D3DVERTEXELEMENT9 dup[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                   {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                   D3DDECL_END()};
  EXPECT_EQ(dev_->CreateVertexDeclaration(dup, &decl), D3DERR_INVALIDCALL);
  // This one does have its end marker. What is refused is the offset of 2, since element offsets
  // must be multiples of 4.
  const D3DVERTEXELEMENT9 odd[] = {{0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  EXPECT_EQ(dev_->CreateVertexDeclaration(odd, &decl), D3DERR_INVALIDCALL);
  EXPECT_EQ(decl, nullptr);
  // Register ranges beyond the files.
  float f[8] = {};
  // The vertex file has 256 float registers, so c255 alone fits but two from there do not. The
  // same boundary is tried on 224 pixel float registers, 16 integer and 16 boolean ones.
  EXPECT_EQ(dev_->SetVertexShaderConstantF(255, f, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->SetVertexShaderConstantF(255, f, 1), D3D_OK);
  EXPECT_EQ(dev_->SetPixelShaderConstantF(223, f, 2), D3DERR_INVALIDCALL);
  int n[8] = {};
  EXPECT_EQ(dev_->SetVertexShaderConstantI(15, n, 2), D3DERR_INVALIDCALL);
  BOOL b[2] = {};
  EXPECT_EQ(dev_->SetPixelShaderConstantB(16, b, 1), D3DERR_INVALIDCALL);
  float back[4] = {};
  // Four different values, so a read back in the wrong order or from a neighbouring register
  // shows.
  float set[4] = {1, 2, 3, 4};
  dev_->SetVertexShaderConstantF(200, set, 1);
  EXPECT_EQ(dev_->GetVertexShaderConstantF(200, back, 1), D3D_OK);
  EXPECT_EQ(std::memcmp(back, set, 16), 0);
}

TEST_F(BadShaderObjects, DeclarationRoundTripsAndShaderReturnsItsFunction) {
  const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                   {1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
                                   D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(els, &decl), D3D_OK);
  UINT n = 0;
  // With a null array the call only reports the count, which includes the end marker: two elements
  // and the marker make 3.
  ASSERT_EQ(decl->GetDeclaration(nullptr, &n), D3D_OK);
  ASSERT_EQ(n, 3u);
  D3DVERTEXELEMENT9 back[3];
  ASSERT_EQ(decl->GetDeclaration(back, &n), D3D_OK);
  EXPECT_EQ(std::memcmp(back, els, sizeof els), 0);
  dev_->SetVertexDeclaration(decl);
  IDirect3DVertexDeclaration9* got = nullptr;
  ASSERT_EQ(dev_->GetVertexDeclaration(&got), D3D_OK);
  EXPECT_EQ(got, decl);
  // GetVertexDeclaration adds a reference for the caller, which has to be given back apart from
  // decl's own.
  got->Release();
  dev_->SetFVF(D3DFVF_XYZ);  // an FVF replaces the declaration
  ASSERT_EQ(dev_->GetVertexDeclaration(&got), D3D_OK);
  EXPECT_EQ(got, nullptr);
  decl->Release();

  std::vector<DWORD> code = Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\n");
  ASSERT_FALSE(code.empty());
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(dev_->CreateVertexShader(code.data(), &vs), D3D_OK);
  UINT size = 0;
  // The same two-step query as for the declaration, but the size is in bytes, so it is 4 times the
  // token count and the vector is sized by size / 4.
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, code.size() * 4);
  std::vector<DWORD> fn(size / 4);
  ASSERT_EQ(vs->GetFunction(fn.data(), &size), D3D_OK);
  EXPECT_EQ(fn, code);
  vs->Release();
}

}  // namespace
}  // namespace shadertest
