// Constant tables of compiled HLSL: each shape of constant k is described as the table describes
// it (register set and count, class, type, rows, columns, elements, struct members, bytes), its
// brace initialiser is the default value laid out in its registers, and SetDefaults loads it so a
// draw reads it back.
#include <cstring>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9ShaderFixture.h"

namespace shadertest {
namespace {

// Compiles small pixel shaders around a uniform named k and checks them from two sides: the
// constant table's description and default bytes, and the pixel the shader draws. The first test
// walks a list of shapes. For each one it builds a source string, compiles it, compares the
// description and members, loads the defaults and draws. The second test writes one struct through
// different kinds of handle, then reads the same struct back from the table embedded in compiled
// code. Draws go through one helper that samples the centre pixel, so constants must be on the
// device before it is called.
struct Desc {
  D3DXREGISTER_SET set;
  UINT count;
  D3DXPARAMETER_CLASS cls;
  D3DXPARAMETER_TYPE type;
  // The counts follow the table's own conventions. A plain value has 1 element and 0 members. A
  // struct reports 1 row and the sum of its members' components as columns, so { float; float2x3;
  // float[2]; } gives 1 + 6 + 2 = 9. Bytes are counted without register padding: float k[3] is 12
  // bytes although it spreads over 3 registers.
  UINT rows, columns, elements, members, bytes;
};

// One expected direct member of k, listed in declaration order because the test uses the position
// in the list as the member index. A nested struct is listed as a single member and its own
// members are not visited.
struct Member {
  const char* name;
  UINT offset;  // registers from the struct's first
  Desc desc;
};

struct Shape {
  const char* what;
  const char* declaration;  // of k, and the types it needs
  // Pasted into main as the rgb of the result. An expression of exactly "f()" with no "f(" in the
  // declaration makes the test supply the body of f itself.
  const char* colour;       // float3 expression of k
  Desc desc;
  // Left empty when the defaults are not to be compared as floats, as for the shape in int
  // registers; the drawn pixel then covers the values.
  std::vector<float> registers;  // the default value, four per register
  std::vector<Member> members;
  // Channels are value * 255: 0.1 gives 25.5 (0x1A), 0.2 gives 51 (0x33), 0.4 gives 102 (0x66) and
  // 0.8 gives 204 (0xCC). Most shapes pick 0.1, 0.2 and 0.4, three different values, so a swapped
  // row, column or register shows up as a wrong channel.
  DWORD want;  // the centre pixel after SetDefaults
};

class ConstantTable : public ShaderDevice {
 protected:
  // Draws a rectangle kW by kH over the target with ps and returns the centre pixel. The vertices
  // are already transformed (XYZRHW, w of 1), so no vertex shader or matrix affects the result.
  // Clearing to black first means a draw that does nothing cannot return the colour of an earlier
  // shape.
  DWORD Draw(IDirect3DPixelShader9* ps) {
    const float q[4][4] = {{0, 0, 0.5f, 1}, {kW, 0, 0.5f, 1}, {0, kH, 0.5f, 1}, {kW, kH, 0.5f, 1}};
    dev_->SetPixelShader(ps);
    dev_->SetFVF(D3DFVF_XYZRHW);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    dev_->BeginScene();
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof q[0]), D3D_OK);
    dev_->EndScene();
    // Unbinds the shader, since the callers release theirs soon after the draw and the next shape
    // brings its own.
    dev_->SetPixelShader(nullptr);
    return Read()[kH / 2 * kW + kW / 2];
  }
  // Compares each field with EXPECT rather than ASSERT, so one wrong description reports all its
  // differing fields at once. The register index is a separate argument because it depends on what
  // is declared before k, not on the shape.
  static void ExpectDesc(const D3DXCONSTANT_DESC& d, const Desc& want, UINT reg, const std::string& what) {
    EXPECT_EQ(d.RegisterSet, want.set) << what;
    EXPECT_EQ(d.RegisterIndex, reg) << what;
    EXPECT_EQ(d.RegisterCount, want.count) << what;
    EXPECT_EQ(d.Class, want.cls) << what;
    EXPECT_EQ(d.Type, want.type) << what;
    EXPECT_EQ(d.Rows, want.rows) << what;
    EXPECT_EQ(d.Columns, want.columns) << what;
    EXPECT_EQ(d.Elements, want.elements) << what;
    EXPECT_EQ(d.StructMembers, want.members) << what;
    EXPECT_EQ(d.Bytes, want.bytes) << what;
  }
};

constexpr D3DXREGISTER_SET kF = D3DXRS_FLOAT4;

// A float4 constant before k puts k at c1, so register indexes of members are absolute.
TEST_F(ConstantTable, ShapesWithBraceInitialisersDescribeLoadAndDraw) {
  // Initialisers are read row by row, but registers hold columns unless the matrix is row_major.
  // So {0.1, 0.2, 0.4, 0.8} as float2x2 is stored as (0.1, 0.4), (0.2, 0.8), and as row_major as
  // (0.1, 0.2), (0.4, 0.8); the shader reads the same elements from both. Register counts follow
  // the same rule: float3x1 takes 1 register and row_major float3x1 takes 3. Array elements and
  // struct members each start a new register. A uint or bool placed in float registers has its
  // default stored as a float, so true is 1.0.
  const Shape shapes[] = {
      {"float4", "float4 k = {0.1, 0.2, 0.4, 0.8};", "k.xyz", {kF, 1, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 1, 0, 16},
       {0.1f, 0.2f, 0.4f, 0.8f}, {}, 0x1A3366},
      {"float2x2", "float2x2 k = {0.1, 0.2, 0.4, 0.8};", "float3(k[0], k[1].x)",
       {kF, 2, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 2, 2, 1, 0, 16}, {0.1f, 0.4f, 0, 0, 0.2f, 0.8f, 0, 0}, {},
       0x1A3366},
      {"row_major float2x2", "row_major float2x2 k = {0.1, 0.2, 0.4, 0.8};", "float3(k[0], k[1].x)",
       {kF, 2, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 2, 2, 1, 0, 16}, {0.1f, 0.2f, 0, 0, 0.4f, 0.8f, 0, 0}, {}, 0x1A3366},
      {"float array", "float k[3] = {0.1, 0.2, 0.4};", "float3(k[0], k[1], k[2])",
       {kF, 3, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 3, 0, 12}, {0.1f, 0, 0, 0, 0.2f, 0, 0, 0, 0.4f, 0, 0, 0}, {},
       0x1A3366},
      {"float2 array of nested braces", "float2 k[2] = {{0.1, 0.2}, {0.4, 0.8}};", "float3(k[0], k[1].x)",
       {kF, 2, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 2, 2, 0, 16}, {0.1f, 0.2f, 0, 0, 0.4f, 0.8f, 0, 0}, {}, 0x1A3366},
      {"float3x1", "float3x1 k = {0.1, 0.2, 0.4};", "float3(k._11, k._21, k._31)",
       {kF, 1, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 1, 1, 0, 12}, {0.1f, 0.2f, 0.4f, 0}, {}, 0x1A3366},
      {"row_major float3x1", "row_major float3x1 k = {0.1, 0.2, 0.4};", "float3(k._11, k._21, k._31)",
       {kF, 3, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 3, 1, 1, 0, 12}, {0.1f, 0, 0, 0, 0.2f, 0, 0, 0, 0.4f, 0, 0, 0}, {},
       0x1A3366},
      {"matrix<float, 3, 1> array, used through locals and a static",
       "matrix<float, 3, 1> k[2] = {0.1, 0.2, 0.4, 0.8, 0.4, 0.2};\n"
       "static const float3x1 s = {1, 0.5, 1};\n"
       "float3 f() { float3x1 l = k[1]; float3x1 m = {0.5, 0.25, 1}; float3x1 n = float3x1(1, 0.5, 0.25);\n"
       "  return float3(l._11 * m._11, l._21 * m._21 * 4 * m._31, k[0]._31 * n._21 * s._21 * 4); }",
       "f()",
       {kF, 2, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 1, 2, 0, 24}, {0.1f, 0.2f, 0.4f, 0, 0.8f, 0.4f, 0.2f, 0}, {},
       0x666666},
      {"float1x3", "float1x3 k = {0.1, 0.2, 0.4};", "float3(k._11, k._12, k._m02)",
       {kF, 3, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 1, 3, 1, 0, 12}, {0.1f, 0, 0, 0, 0.2f, 0, 0, 0, 0.4f, 0, 0, 0},
       {}, 0x1A3366},
      {"row_major float1x3", "row_major float1x3 k = {0.1, 0.2, 0.4};", "k[0]",
       {kF, 1, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 1, 3, 1, 0, 12}, {0.1f, 0.2f, 0.4f, 0}, {}, 0x1A3366},
      {"matrix<float, 1, 3> array, used through locals and a static",
       "matrix<float, 1, 3> k[2] = {0.1, 0.2, 0.4, 0.8, 0.4, 0.2};\n"
       "static const float1x3 s = {1, 0.5, 1};\n"
       "float3 f() { float1x3 l = k[1]; float1x3 m = {0.5, 0.25, 1}; float1x3 n = float1x3(1, 0.5, 0.25);\n"
       "  return float3(l._11 * m._11, l._12 * m._12 * 4 * m._13, k[0]._13 * n._12 * s._12 * 4); }",
       "f()",
       {kF, 6, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 1, 3, 2, 0, 24},
       {0.1f, 0, 0, 0, 0.2f, 0, 0, 0, 0.4f, 0, 0, 0, 0.8f, 0, 0, 0, 0.4f, 0, 0, 0, 0.2f, 0, 0, 0}, {}, 0x666666},
      {"struct of a row_major float1x2 and a float",
       "struct R { row_major float1x2 m; float v; };\nR k = {{0.1, 0.2}, 0.4};", "float3(k.m._m00, k.m._12, k.v)",
       {kF, 2, D3DXPC_STRUCT, D3DXPT_VOID, 1, 3, 1, 2, 12}, {0.1f, 0.2f, 0, 0, 0.4f, 0, 0, 0},
       {{"m", 0, {kF, 1, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 1, 2, 1, 0, 8}},
        {"v", 1, {kF, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1, 0, 4}}},
       0x1A3366},
      {"rows of a float3x1 in a constructor and in sums", "float3x1 k = {0.1, 0.2, 0.4};",
       "float3(k[0], k[1] * 2 - k[1], k[2])", {kF, 1, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 1, 1, 0, 12},
       {0.1f, 0.2f, 0.4f, 0}, {}, 0x1A3366},
      {"rows of float3x1 elements, locals and a member",
       "struct M { float3x1 m; };\nM k = {{0.1, 0.2, 0.4}};\n"
       "float3 f(float3x1 p) { float3x1 q[2] = {p, p}; q[1][2] = 0.4; float r = q[1][1];\n"
       "  return float3(k.m[0], r + (q[0][0] - q[1][0]), q[1][2]); }",
       "f(k.m)", {kF, 1, D3DXPC_STRUCT, D3DXPT_VOID, 1, 3, 1, 1, 12}, {0.1f, 0.2f, 0.4f, 0},
       {{"m", 0, {kF, 1, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 1, 1, 0, 12}}}, 0x1A3366},
      {"float3x1 locals after a comma and arrays of them with initialisers", "float3x1 k = {0.1, 0.2, 0.4};",
       "f()", {kF, 1, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 1, 1, 0, 12}, {0.1f, 0.2f, 0.4f, 0}, {}, 0x1A3366},
      {"int3x1 locals after a comma and an array of them",
       "float3x1 k = {0.1, 0.2, 0.4};\n"
       "float3 g() { int3x1 a = {1, 2, 4}, b[2] = {1, 1, 1, 2, 2, 2}; int3x1 c = int3x1(1, 2, 3);\n"
       "  return float3(a[0] * b[0][0], a._21 * c[0], b[1]._31 * k[2] / 2) * 0.1 + (c[2] - 3) * k[0]; }",
       "g()", {kF, 1, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 1, 1, 0, 12}, {0.1f, 0.2f, 0.4f, 0}, {}, 0x1A330A},
      {"int3x1, in int registers after an int4", "int4 i = {0, 0, 0, 0};\nint3x1 k = {1, 2, 4};",
       "float3(k._11 + i.x, k[1], k._m20) * 0.1", {D3DXRS_INT4, 1, D3DXPC_MATRIX_COLUMNS, D3DXPT_INT, 3, 1, 1, 0, 12},
       {}, {}, 0x1A3366},
      {"bool3x1", "bool3x1 k = {true, false, true};", "float3(k._11 ? 0.4 : 0.1, k[1] ? 0.4 : 0.1, k._31 ? 0.4 : 0.1)",
       {kF, 1, D3DXPC_MATRIX_COLUMNS, D3DXPT_BOOL, 3, 1, 1, 0, 12}, {1, 0, 1, 0}, {}, 0x661A66},
      {"uint", "uint k = 2;", "float3(k * 0.2, 0, 0)", {kF, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1, 0, 4},
       {2, 0, 0, 0}, {}, 0x660000},
      {"bool2 array", "bool2 k[2] = {true, false, false, true};",
       "float3(k[0].x ? 0.4 : 0.1, k[0].y ? 0.4 : 0.1, k[1].y ? 0.4 : 0.1)",
       {kF, 2, D3DXPC_VECTOR, D3DXPT_BOOL, 1, 2, 2, 0, 16}, {1, 0, 0, 0, 0, 1, 0, 0}, {}, 0x661A66},
      {"struct of a float2 and a float", "struct S { float2 u; float v; };\nS k = {{0.1, 0.2}, 0.4};",
       "float3(k.u, k.v)", {kF, 2, D3DXPC_STRUCT, D3DXPT_VOID, 1, 3, 1, 2, 12}, {0.1f, 0.2f, 0, 0, 0.4f, 0, 0, 0},
       {{"u", 0, {kF, 1, D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 2, 1, 0, 8}},
        {"v", 1, {kF, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1, 0, 4}}},
       0x1A3366},
      {"struct of a scalar, a row_major float2x3 and an array",
       "struct T { float a; row_major float2x3 b; float c[2]; };\n"
       "T k = {0.1, {0.2, 0.4, 0.8, 0.1, 0.1, 0.1}, {0.2, 0.4}};",
       "float3(k.a, k.b._12, k.c[1])", {kF, 5, D3DXPC_STRUCT, D3DXPT_VOID, 1, 9, 1, 3, 36},
       {0.1f, 0, 0, 0, 0.2f, 0.4f, 0.8f, 0, 0.1f, 0.1f, 0.1f, 0, 0.2f, 0, 0, 0, 0.4f, 0, 0, 0},
       {{"a", 0, {kF, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1, 0, 4}},
        {"b", 1, {kF, 2, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 2, 3, 1, 0, 24}},
        {"c", 3, {kF, 2, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 2, 0, 8}}},
       0x1A6666},
      {"struct of a float3x1 and a float", "struct C { float3x1 m; float v; };\nC k = {{0.1, 0.2, 0.4}, 0.8};",
       "float3(k.m._21, k.m._31, k.v)", {kF, 2, D3DXPC_STRUCT, D3DXPT_VOID, 1, 4, 1, 2, 16},
       {0.1f, 0.2f, 0.4f, 0, 0.8f, 0, 0, 0},
       {{"m", 0, {kF, 1, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 3, 1, 1, 0, 12}},
        {"v", 1, {kF, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1, 0, 4}}},
       0x3366CC},
      {"struct inside a struct", "struct A { float2 p; };\nstruct B { A a; float q; };\nB k = {{{0.1, 0.2}}, 0.4};",
       "float3(k.a.p, k.q)", {kF, 2, D3DXPC_STRUCT, D3DXPT_VOID, 1, 3, 1, 2, 12}, {0.1f, 0.2f, 0, 0, 0.4f, 0, 0, 0},
       {{"a", 0, {kF, 1, D3DXPC_STRUCT, D3DXPT_VOID, 1, 2, 1, 1, 8}},
        {"q", 1, {kF, 1, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 1, 0, 4}}},
       0x1A3366},
  };
  for (const Shape& s : shapes) {
    // Declares a float4 ahead of k and uses its w as alpha, which keeps it in the compiled shader
    // and so keeps k off register 0. The helper f is added for the one shape that calls f()
    // without defining it. With k = {0.1, 0.2, 0.4} it returns 0.1 * 1, then 0.2 * 1 * 0.5 * 2 =
    // 0.2, then 0.4 * 0.5 * 2 = 0.4, so a local that loses its initialiser changes a channel.
    const std::string source = std::string("float4 first;\n") + s.declaration + (std::strcmp(s.colour, "f()") || std::strstr(s.declaration, "f(") ? "" :
    "\nfloat3 f() { float3x1 a = {0.5, 0.5, 0.5}, b = {0.2, 0.4, 0.8}; float3x1 c[2] = {0.1, 0.2, 0.4, 1, 1, 1};\n"
    "  float3x1 d[2] = {{1, 1, 1}, {0.5, 0.5, 0.5}}; float3x1 e, g; e = k; g = e;\n"
    "  return float3(c[0]._11 * d[0]._11, b._11 * c[1]._21 * a._11 * 2, g._31 * d[1]._31 * 2); }") +
                               "\nfloat4 main() : COLOR { return float4(" + s.colour + ", first.w); }\n";
    ID3DXConstantTable* table = nullptr;
    IDirect3DPixelShader9* ps = CompilePS(source, "ps_2_0", &table);
    // A shape that does not compile is recorded and skipped, so the shapes after it still run.
    if (!ps) {
      ADD_FAILURE() << s.what;
      continue;
    }
    D3DXHANDLE k = table->GetConstantByName(nullptr, "k");
    ASSERT_NE(k, nullptr) << s.what;
    D3DXCONSTANT_DESC d{};
    // GetConstantDesc takes this as the room in the array, here a single description, and writes
    // back how many it filled.
    UINT n = 1;
    ASSERT_EQ(table->GetConstantDesc(k, &d, &n), D3D_OK) << s.what;
    // Index 1 holds for the int3x1 shape too: it declares an int4 before k, which takes the first
    // int register just as the float4 takes c0.
    ExpectDesc(d, s.desc, 1, s.what);
    ASSERT_NE(d.DefaultValue, nullptr) << s.what;
    // Copies only when the table reports exactly as many registers as the shape lists, which keeps
    // the memcpy within the described default. The int3x1 shape has 1 register and an empty list,
    // 4 against 0, so its defaults are not compared here.
    if (d.RegisterCount * 4 == s.registers.size()) {
      std::vector<float> got(s.registers.size());
      std::memcpy(got.data(), d.DefaultValue, got.size() * 4);
      for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], s.registers[i]) << s.what << ", value " << i;
    }
    // A member must be the same handle by index, by name under k and by the dotted name from the
    // top level. Comparing the handles themselves, not just their descriptions, proves that the
    // three lookups meet.
    for (size_t i = 0; i < s.members.size(); ++i) {
      const Member& m = s.members[i];
      D3DXHANDLE h = table->GetConstant(k, static_cast<UINT>(i));
      ASSERT_NE(h, nullptr) << s.what << ", member " << i;
      EXPECT_EQ(table->GetConstantByName(k, m.name), h) << s.what;
      EXPECT_EQ(table->GetConstantByName(nullptr, (std::string("k.") + m.name).c_str()), h) << s.what;
      D3DXCONSTANT_DESC md{};
      ASSERT_EQ(table->GetConstantDesc(h, &md, &n), D3D_OK) << s.what;
      EXPECT_STREQ(md.Name, m.name) << s.what;
      // Offsets count from the start of k, which sits at 1. In struct T, a takes one register and
      // the float2x3 two, so c has offset 3 and is expected at register 4.
      ExpectDesc(md, m.desc, 1 + m.offset, std::string(s.what) + ", " + m.name);
    }
    // One past the last member gives null. For shapes that are not structs the list is empty, so
    // this asks for member 0 and checks that vectors, matrices and arrays offer no members.
    EXPECT_EQ(table->GetConstant(k, static_cast<UINT>(s.members.size())), nullptr) << s.what;
    // The leading float4 has no initialiser, so its register is loaded by hand; the shader returns
    // its w as alpha.
    const float first[4] = {0, 0, 0, 1};
    dev_->SetPixelShaderConstantF(0, first, 1);
    EXPECT_EQ(table->SetDefaults(dev_), D3D_OK);
    EXPECT_TRUE(Near(Draw(ps), s.want, 2)) << s.what;
    table->Release();
    ps->Release();
  }
}

// Values set through a struct member's handle land in the member's registers.
TEST_F(ConstantTable, StructMembersAreSetThroughTheirHandles) {
  // Nothing is declared before k here, so it starts at c0: a in c0, b in c1, c[0] and c[1] in c2
  // and c3.
  const std::string source =
      "struct T { float a; float2 b; float c[2]; };\nT k;\n"
      "float4 main() : COLOR { return float4(k.a, k.b.y, k.c[1], 1); }\n";
  ID3DXConstantTable* table = nullptr;
  IDirect3DPixelShader9* ps = CompilePS(source, "ps_2_0", &table);
  ASSERT_NE(ps, nullptr);
  const float zero[16] = {};
  // k has no defaults in this source, so its four registers are cleared first; a value that fails
  // to arrive then reads as 0 instead of something left from an earlier draw.
  dev_->SetPixelShaderConstantF(0, zero, 4);
  const float b[2] = {0.1f, 0.2f}, c[2] = {0.1f, 0.4f};
  // Three kinds of handle in turn: a dotted name used directly, a lookup by name under "k", and
  // member index 2, which is c. The shader reads b.y and c[1], the second value of each array, so
  // the pixel also shows that b fills one register while c moves to the next for each element.
  EXPECT_EQ(table->SetFloat(dev_, "k.a", 0.1f), D3D_OK);
  EXPECT_EQ(table->SetFloatArray(dev_, table->GetConstantByName("k", "b"), b, 2), D3D_OK);
  EXPECT_EQ(table->SetFloatArray(dev_, table->GetConstant("k", 2), c, 2), D3D_OK);
  EXPECT_TRUE(Near(Draw(ps), 0x1A3366, 2));
  // The whole struct from its values in member order.
  const float all[5] = {0.4f, 0.f, 0.4f, 0.f, 0.2f};
  // The five floats are packed without padding and must be spread over four registers: a = 0.4, b
  // = (0, 0.4), c = (0, 0.2). The shader reads 0.4, 0.4 and 0.2, hence 0x666633.
  EXPECT_EQ(table->SetFloatArray(dev_, "k", all, 5), D3D_OK);
  EXPECT_TRUE(Near(Draw(ps), 0x666633, 2));
  table->Release();
  ps->Release();
  // The compiled code carries the same table, members and defaults included.
  const std::string withDefault = std::string(source).replace(source.find("T k;"), 4, "T k = {0.1, {0.2, 0.4}, {0.8, 0.4}};");
  ID3DXBuffer* code = nullptr;
  // No constant table is requested from the compiler, so the one examined below can only come from
  // the byte code.
  ASSERT_EQ(D3DXCompileShader(withDefault.c_str(), static_cast<UINT>(withDefault.size()), nullptr, nullptr, "main",
                              "ps_2_0", 0, &code, nullptr, nullptr),
            D3D_OK);
  ASSERT_EQ(D3DXGetShaderConstantTable(static_cast<const DWORD*>(code->GetBufferPointer()), &table), D3D_OK);
  // The buffer goes before the table is queried, so the lookups below also need the table to hold
  // its own copy of names and defaults.
  code->Release();
  D3DXCONSTANT_DESC d{};
  UINT n = 1;
  ASSERT_EQ(table->GetConstantDesc("k", &d, &n), D3D_OK);
  EXPECT_EQ(d.StructMembers, 3u);
  EXPECT_EQ(d.RegisterCount, 4u);
  ASSERT_NE(d.DefaultValue, nullptr);
  // Each scalar or vector is padded with zeros to a full register, and the two elements of c take
  // one register each.
  const float want[16] = {0.1f, 0, 0, 0, 0.2f, 0.4f, 0, 0, 0.8f, 0, 0, 0, 0.4f, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d.DefaultValue, want, sizeof want), 0);
  ASSERT_EQ(table->GetConstantDesc("k.c", &d, &n), D3D_OK);
  // Registers 0 and 1 belong to a and b, so c begins at 2.
  EXPECT_EQ(d.RegisterIndex, 2u);
  EXPECT_EQ(d.Elements, 2u);
  table->Release();
}

}  // namespace
}  // namespace shadertest
