// HLSL shapes D3DXCompileShader takes for ps_2_0, each compiled, drawn over the whole target and
// read back: samplers declared as sampler objects and sampled through tex2D, typedef'd matrices
// under qualifiers and packing pragmas, sampler declarations with state blocks, structs of
// semantics nested in the entry's input and output, and local array sizes of any scalar type.
#include <cstring>
#include <string>

#include "Platform/D3D9/D3D9ShaderFixture.h"

namespace shadertest {
namespace {

struct Shape {
  const char* what;
  const char* source;
  DWORD want;  // the colour at the centre of the target
};

class HlslShapes : public ShaderDevice {
 protected:
  // Draws a pre-transformed quad over the target with texture coordinates 0..1 and returns the
  // centre pixel; the float4 constants of the table get kData (at most two registers each).
  DWORD DrawCentre(IDirect3DPixelShader9* ps, ID3DXConstantTable* table) {
    SetPixelFloat4Constants(table, kData, false);
    struct V {
      float x, y, z, rhw, u, v;
    } q[4] = {{0, 0, 0.5f, 1, 0, 0}, {kW, 0, 0.5f, 1, 1, 0}, {0, kH, 0.5f, 1, 0, 1}, {kW, kH, 0.5f, 1, 1, 1}};
    dev_->SetPixelShader(ps);
    dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000, 1.f, 0);
    dev_->BeginScene();
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK);
    dev_->EndScene();
    dev_->SetPixelShader(nullptr);
    return Read()[kH / 2 * kW + kW / 2];
  }
  void Run(const Shape* shapes, size_t count) {
    // A 2x2 texture whose texel at (0.75, 0.25) is magenta, the rest black.
    IDirect3DTexture9* tex = Texture(2, 2, {0xFF000000, 0xFFFF00FF, 0xFF000000, 0xFF000000});
    dev_->SetTexture(0, tex);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    for (size_t i = 0; i < count; ++i) {
      const Shape& s = shapes[i];
      ID3DXConstantTable* table = nullptr;
      IDirect3DPixelShader9* ps = CompilePS(s.source, "ps_2_0", &table);
      if (!ps) {
        ADD_FAILURE() << s.what;
        continue;
      }
      EXPECT_TRUE(Near(DrawCentre(ps, table), s.want, 2)) << s.what;
      table->Release();
      ps->Release();
    }
    dev_->SetTexture(0, nullptr);
    tex->Release();
  }

  static constexpr float kData[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
};

constexpr float HlslShapes::kData[8];

// Colour bytes of the shapes' results: 0.1 -> 0x1a, 0.2 -> 0x33, 0.4 -> 0x66, 0.5 -> 0x80.
TEST_F(HlslShapes, SamplersOfEveryDeclarationDrawTheTexel) {
  const Shape shapes[] = {
      {"sampler", "sampler s;\nfloat4 main() : COLOR { return tex2D(s, float2(0.75, 0.25)); }", 0xFF00FF},
      {"sampler object through tex2D", "SamplerState s;\nfloat4 main() : COLOR { return tex2D(s, float2(0.75, 0.25)); }",
       0xFF00FF},
      {"sampler2D", "sampler2D s;\nfloat4 main() : COLOR { return tex2D(s, float2(0.75, 0.25)); }", 0xFF00FF},
      {"sampler through a texture object", "sampler s;\nTexture2D t;\n"
       "float4 main() : COLOR { return t.Sample(s, float2(0.75, 0.25)); }", 0xFF00FF},
      {"sampler object through a texture object", "SamplerState s;\nTexture2D t;\n"
       "float4 main() : COLOR { return t.Sample(s, float2(0.75, 0.25)); }", 0xFF00FF},
      {"sampler object with a register through tex2D", "SamplerState s : register(s0);\n"
       "float4 main() : COLOR { return tex2D(s, float2(0.75, 0.25)); }", 0xFF00FF},
      {"sampler with an empty state block", "sampler s {};\n"
       "float4 main() : COLOR { return tex2D(s, float2(0.75, 0.25)); }", 0xFF00FF},
      {"sampler with a state block", "texture t;\nsampler s\n{\n    Texture = t;\n    foo = bar + 2;\n};\n"
       "float4 main() : COLOR { return tex2D(s, float2(0.75, 0.25)); }", 0xFF00FF},
      {"sampler object with a state block", "texture t;\nSamplerState s\n{\n    Texture = t;\n};\n"
       "float4 main() : COLOR { return tex2D(s, float2(0.75, 0.25)); }", 0xFF00FF},
  };
  Run(shapes, sizeof shapes / sizeof shapes[0]);
}

// m1 and m2 each get the registers 0.1 0.2 0.3 0.4 / 0.5 0.6 0.7 0.8; m[0] is the first row,
// (0.1, 0.2) packed by rows, (0.1, 0.5) by columns.
TEST_F(HlslShapes, TypedefsAndPackingPragmasChooseTheMatrixPacking) {
  const char* kBody = "float4 main() : COLOR { float4 r; r.xy = m1[0]; r.zw = m2[0]; return r; }";
  const std::string typedefs = std::string("typedef float2x2 matrix_t;\ntypedef row_major matrix_t row_matrix_t;\n"
                                           "typedef column_major matrix_t col_matrix_t;\n"
                                           "uniform row_matrix_t m1;\nuniform col_matrix_t m2;\n") + kBody;
  const std::string pragmas = std::string("#pragma pack_matrix(row_major)\nuniform float2x2 m1;\n"
                                          "#pragma pack_matrix(column_major)\nuniform float2x2 m2;\n") + kBody;
  const std::string typedefUnderPragma = std::string("typedef float2x2 matrix_t;\n#pragma pack_matrix(row_major)\n"
                                                     "uniform matrix_t m1;\n#pragma pack_matrix(column_major)\n"
                                                     "uniform matrix_t m2;\n") + kBody;
  const std::string qualifiedTypedef = std::string("typedef row_major float2x2 matrix_t;\n"
                                                   "#pragma pack_matrix(column_major)\n"
                                                   "uniform matrix_t m1;\nuniform float2x2 m2;\n") + kBody;
  const std::string beforePragma = std::string("uniform float2x2 m2;\n#pragma pack_matrix(row_major)\n"
                                               "uniform float2x2 m1;\n") + kBody;
  const Shape shapes[] = {
      {"typedefs of a typedef", typedefs.c_str(), 0x1A331A},
      {"a matrix declared before the pragma", beforePragma.c_str(), 0x1A331A},
      {"a pragma before each", pragmas.c_str(), 0x1A331A},
      {"a typedef under each pragma", typedefUnderPragma.c_str(), 0x1A331A},
      {"a qualified typedef under a pragma", qualifiedTypedef.c_str(), 0x1A331A},
  };
  Run(shapes, sizeof shapes / sizeof shapes[0]);
  // The constant table says the same: m1 by rows, m2 by columns.
  for (const Shape& s : shapes) {
    ID3DXConstantTable* table = nullptr;
    IDirect3DPixelShader9* ps = CompilePS(s.source, "ps_2_0", &table);
    if (!ps) continue;
    for (const char* name : {"m1", "m2"}) {
      D3DXCONSTANT_DESC cd{};
      UINT n = 1;
      EXPECT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, name), &cd, &n), D3D_OK) << s.what;
      EXPECT_EQ(cd.Class, name[1] == '1' ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS) << s.what << ", " << name;
    }
    table->Release();
    ps->Release();
  }
}

// An output colour from the interpolated coordinates at the centre (0.5, 0.5).
TEST_F(HlslShapes, NestedStructsCarrySemantics) {
  const Shape shapes[] = {
      {"anonymous structs in the input and the output",
       "struct input { struct { float4 texcoord : TEXCOORD0; } m; };\n"
       "struct output { struct { float4 color : COLOR; } m; };\n"
       "struct output main(struct input i) { struct output o; o.m.color = float4(i.m.texcoord.xy, 0, 1); return o; }",
       0x808000},
      {"a named struct inside the input",
       "struct inner { float2 uv : TEXCOORD0; };\nstruct input { inner a; };\n"
       "float4 main(input i) : COLOR { return float4(i.a.uv.x, 0, i.a.uv.y, 1); }",
       0x800080},
  };
  Run(shapes, sizeof shapes / sizeof shapes[0]);
}

TEST_F(HlslShapes, LocalArraySizesAreConstantExpressionsOfAnyType) {
  const Shape shapes[] = {
      {"float, bool and constant sizes",
       "float4 main(float x : TEXCOORD0) : COLOR {\n    const int dim = 4;\n"
       "    float a[2 * 2] = {0.1, 0.2, 0.3, 0.4};\n    float b[4.1] = a;\n    float c[dim] = b;\n"
       "    float d[true] = {c[0]};\n    float e[65536];\n    return float4(d[0], c[0], c[1], c[3]);\n}",
       0x1A1A33},
      {"a size from a global constant",
       "static const float F = 1.5;\nfloat4 main() : COLOR { float k[F * 2] = {0.1, 0.2, 0.4}; "
       "return float4(k[2], k[1], k[0], 1); }",
       0x66331A},
  };
  Run(shapes, sizeof shapes / sizeof shapes[0]);
}

}  // namespace
}  // namespace shadertest

namespace shadertest {
namespace {

// What the translation cannot express fails in D3DXCompileShader with a message, never at the
// draws of a shader that compiled.
TEST(HlslUntranslatable, FailsAtCompileTimeWithAMessage) {
  const char* kSource = "samplerCUBE s;\nfloat4 main(float4 t : TEXCOORD0) : COLOR { return texCUBEproj(s, t); }";
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  EXPECT_EQ(D3DXCompileShader(kSource, static_cast<UINT>(std::strlen(kSource)), nullptr, nullptr, "main", "ps_2_0", 0,
                              &code, &errors, nullptr),
            E_FAIL);
  EXPECT_EQ(code, nullptr);
  ASSERT_NE(errors, nullptr);
  const std::string text(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
  EXPECT_NE(text.find("memory(2,1): error X3000: the program cannot be translated"), std::string::npos) << text;
  errors->Release();
}

}  // namespace
}  // namespace shadertest
