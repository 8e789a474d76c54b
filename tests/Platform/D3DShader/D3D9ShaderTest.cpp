// Programmable shaders through D3DXCompileShader / D3DXAssembleShader and the device, checked
// against a CPU model of the same Direct3D maths.
#include <algorithm>

#include "Platform/D3D9/D3D9ShaderFixture.h"

namespace shadertest {
namespace {

// The layout is 32 bytes, with the normal at 12 and the coordinates at 24. It is read through
// kLitDecl and kBumpDecl, and also through the XYZ, NORMAL and TEX1 format flags, so the field
// order must suit all three.
struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
struct Tangent {
  float x, y, z;
};

const D3DVERTEXELEMENT9 kLitDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};
// The first three elements are those of kLitDecl. The tangent comes from stream 1 at offset 0, so
// a draw with this declaration needs a second vertex buffer.
const D3DVERTEXELEMENT9 kBumpDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {1, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    D3DDECL_END()};

// The camera and quad every picture uses: a quad of half-size 1 at z = 0 seen from z = -3.
struct SceneMath {
  D3DXMATRIX world, view, proj, wvp;
  // Direct3D maths uses row vectors, so the products run world, view, projection from left to
  // right. The world matrix scales first and then moves, which leaves the offset of 0.1 unscaled.
  // The quad stays at z = 0, 3 units from the eye, so clip w is 3 at all its corners.
  SceneMath() {
    D3DXMATRIX s, t;
    D3DXMatrixScaling(&s, 1.2f, 0.9f, 1.f);
    D3DXMatrixTranslation(&t, 0.1f, -0.05f, 0.f);
    D3DXMatrixMultiply(&world, &s, &t);
    D3DXVECTOR3 eye(0, 0, -3), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 3, 1.f, 0.5f, 10.f);
    D3DXMATRIX wv;
    D3DXMatrixMultiply(&wv, &world, &view);
    D3DXMatrixMultiply(&wvp, &wv, &proj);
  }
  // Screen position (Direct3D pixels) of a world-space point and its clip w.
  void Project(const D3DXMATRIX& m, float x, float y, float z, float* sx, float* sy, float* w) const {
    D3DXVECTOR4 in(x, y, z, 1), out;
    D3DXVec4Transform(&out, &in, &m);
    *w = out.w;
    *sx = (out.x / out.w + 1.f) * 0.5f * kW;
    *sy = (1.f - out.y / out.w) * 0.5f * kH;
  }
  // Screen rectangle {x0, y0, x1, y1} of the object-space square [-1,1]^2 through m.
  void Rect(const D3DXMATRIX& m, float rect[4], float* w) const {
    float x0, y0, x1, y1;
    // Two opposite corners are enough because the matrices used here only scale and move within
    // the plane, so the image stays an upright rectangle. Both calls write w, and the values agree
    // because the quad is parallel to the screen. Through wvp, x runs from about 0.18 to 0.88 of
    // the width.
    Project(m, -1, 1, 0, &x0, &y0, w);
    Project(m, 1, -1, 0, &x1, &y1, w);
    rect[0] = std::min(x0, x1);
    rect[1] = std::min(y0, y1);
    rect[2] = std::max(x0, x1);
    rect[3] = std::max(y0, y1);
  }
};

// The corners are in strip order: top left, top right, bottom left, bottom right. The normals
// point along -z towards the camera, and v grows downwards as texture rows do.
const LitVertex kQuad[4] = {{-1, 1, 0, 0, 0, -1, 0, 0},
                            {1, 1, 0, 0, 0, -1, 1, 0},
                            {-1, -1, 0, 0, 0, -1, 0, 1},
                            {1, -1, 0, 0, 0, -1, 1, 1}};

// Four texels: red, green / blue, white (top row first), as the CPU model reads them.
const std::vector<DWORD> kTexels = {0xFFC03020, 0xFF20C040, 0xFF3040C0, 0xFFE0E0E0};
// This is nearest-texel lookup in a 2x2 image: u 0.75 and v 0.25 give index 0 + 1, the green
// texel. It matches the device only while point filtering is set.
DWORD Texel(float u, float v) { return kTexels[(v < 0.5f ? 0 : 2) + (u < 0.5f ? 0 : 1)]; }
void Unpack(DWORD c, float out[3]) {
  out[0] = ((c >> 16) & 0xFF) / 255.f;
  out[1] = ((c >> 8) & 0xFF) / 255.f;
  out[2] = (c & 0xFF) / 255.f;
}

// The light direction points away from the light, hence the minus sign in the dot product. Fog is
// computed from clip w, as (end - w) times the inverse range. The register numbers are the ones
// SetLitConstants fills, with c0 to c3 and c4 to c7 taken by the two matrices.
const char* const kLitVS = R"(
float4x4 WorldViewProj : register(c0);
float4x4 World : register(c4);
float4 LightDir : register(c8);
float4 LightColor : register(c9);
float4 Ambient : register(c10);
float4 FogParams : register(c11);
struct VSOut {
  float4 pos : POSITION;
  float4 diff : COLOR0;
  float2 uv : TEXCOORD0;
  float fog : FOG;
};
VSOut main(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
  VSOut o;
  o.pos = mul(pos, WorldViewProj);
  float3 wn = normalize(mul(n, (float3x3)World));
  o.diff = saturate(Ambient + LightColor * max(0, dot(wn, -LightDir.xyz)));
  o.uv = uv;
  o.fog = saturate((FogParams.y - o.pos.w) * FogParams.z);
  return o;
}
)";

const char* const kDiffusePS = R"(
sampler2D Diffuse : register(s0);
float4 Tint : register(c2);
float4 main(float4 diff : COLOR0, float2 uv : TEXCOORD0) : COLOR {
  return tex2D(Diffuse, uv) * diff * Tint;
}
)";

class ShaderPicture : public ShaderDevice {
 public:
  // The base class goes first because the texture needs its device. Point filtering and no mip
  // level make the sampler return exact texels, which the CPU models assume.
  void SetUp() override {
    ShaderDevice::SetUp();
    tex_ = Texture(2, 2, kTexels);
    dev_->SetTexture(0, tex_);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  }
  void TearDown() override {
    // The device may be missing if the base setup failed, so it is checked first. The texture is
    // unbound and released before the base class tears the device down.
    if (dev_) dev_->SetTexture(0, nullptr);
    if (tex_) tex_->Release();
    ShaderDevice::TearDown();
  }
  void SetLitConstants() {
    // By default HLSL stores one matrix column per register, so the matrices are handed over as
    // columns rather than in D3DXMATRIX row order.
    std::vector<float> wvp = Columns(m_.wvp), world = Columns(m_.world);
    dev_->SetVertexShaderConstantF(0, wvp.data(), 4);
    dev_->SetVertexShaderConstantF(4, world.data(), 4);
    D3DXVECTOR3 l(0.3f, -0.4f, 0.6f);
    D3DXVec3Normalize(&l, &l);
    // The CPU models read the normalised direction from this member, so SetLitConstants has to run
    // before any of them. Against the normal (0, 0, -1) it gives a diffuse factor of about 0.768.
    light_ = l;
    float lightDir[4] = {l.x, l.y, l.z, 0};
    float lightColor[4] = {0.9f, 0.7f, 0.5f, 1};
    float ambient[4] = {0.1f, 0.15f, 0.2f, 0};
    float fog[4] = {0, 5.f, 0.25f, 0};  // end 5, 1/(end-start) with start 1
    dev_->SetVertexShaderConstantF(8, lightDir, 1);
    dev_->SetVertexShaderConstantF(9, lightColor, 1);
    dev_->SetVertexShaderConstantF(10, ambient, 1);
    dev_->SetVertexShaderConstantF(11, fog, 1);
  }
  // The CPU model of kLitVS + kDiffusePS + vertex fog, per pixel.
  DWORD LitModel(float u, float v, float w) const {
    // These repeat the colours set in SetLitConstants and the tint set by the test that uses this
    // model. A change on one side must be made on the other.
    float lc[3] = {0.9f, 0.7f, 0.5f}, amb[3] = {0.1f, 0.15f, 0.2f}, tint[3] = {0.9f, 1.f, 0.8f};
    D3DXVECTOR3 n(0, 0, -1);  // uniform scale on the normal's plane: direction unchanged
    float d = std::max(0.f, -D3DXVec3Dot(&n, &light_));
    float t[3];
    Unpack(Texel(u, v), t);
    // With the quad's w of 3 this is (5 - 3) * 0.25 = 0.5, an even mix of shaded colour and fog.
    float fog = std::min(1.f, std::max(0.f, (5.f - w) * 0.25f));
    float fogColor[3] = {0.25f, 0.5f, 0.75f};
    float out[3];
    for (int i = 0; i < 3; ++i) {
      float diff = std::min(1.f, amb[i] + lc[i] * d);
      float c = t[i] * diff * tint[i];
      // For the red channel of the first texel, 0.753 * 0.791 * 0.9 is about 0.536, and half of
      // that plus half of the fog's 0.25 gives about 0.393.
      out[i] = fog * c + (1 - fog) * fogColor[i];
    }
    return Pack(out);
  }
  // The model is a member function that takes u, v and clip w. An ASSERT here leaves this helper
  // but not the calling test, and the count in checked lets the caller confirm that enough pixels
  // were compared.
  void ExpectPicture(const std::vector<DWORD>& px, const D3DXMATRIX& m, DWORD (ShaderPicture::*model)(float, float, float) const,
                     int* checked) {
    float rect[4], w;
    m_.Rect(m, rect, &w);
    *checked = 0;
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x) {
        float cx = x + 0.f, cy = y + 0.f;  // Direct3D pixel centres are integers
        if (!Interior(cx, cy, rect)) continue;
        // Clip w is the same over the whole quad, so texture coordinates run linearly across the
        // screen and can be read off the rectangle without perspective correction.
        float u = (cx - rect[0]) / (rect[2] - rect[0]), v = (cy - rect[1]) / (rect[3] - rect[1]);
        // Pixels within 1.5 pixels of the line between two texels are skipped, because a tiny
        // rounding difference there could pick the other texel.
        if (std::fabs(u - 0.5f) * (rect[2] - rect[0]) < 1.5f || std::fabs(v - 0.5f) * (rect[3] - rect[1]) < 1.5f)
          continue;  // texel boundary
        ++*checked;
        ASSERT_TRUE(Near(px[y * kW + x], (this->*model)(u, v, w), 1)) << "pixel " << x << "," << y;
      }
    // The second pass checks that the draw left the background alone. A band of 1.5 pixels outside
    // each edge is not judged, and beyond it the clear colour must be intact.
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x)
        if (x + 1.5f < rect[0] || x > rect[2] + 1.5f || y + 1.5f < rect[1] || y > rect[3] + 1.5f) {
          ASSERT_EQ(px[y * kW + x] & 0xFFFFFF, 0x102030u) << "outside pixel " << x << "," << y;
        }
  }
  // Shaders, declaration and constants must be bound before the call. It opens and closes its own
  // scene and leaves both streams unbound.
  void Draw(IDirect3DVertexBuffer9* tangents = nullptr) {
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // As fractions this is about (0.25, 0.5, 0.75), the fog colour the CPU models use.
    dev_->SetRenderState(D3DRS_FOGCOLOR, 0xFF4080BF);
    // With table fog off, the blend factor is the FOG value written by the vertex shader.
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.f, 0);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(sizeof kQuad, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, kQuad, sizeof kQuad);
    vb->Unlock();
    dev_->SetStreamSource(0, vb, 0, sizeof(LitVertex));
    if (tangents) dev_->SetStreamSource(1, tangents, 0, sizeof(Tangent));
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    dev_->EndScene();
    // The streams are unbound before the release so that the device keeps no reference to the
    // temporary buffer.
    dev_->SetStreamSource(0, nullptr, 0, 0);
    dev_->SetStreamSource(1, nullptr, 0, 0);
    vb->Release();
  }

  SceneMath m_;
  D3DXVECTOR3 light_;
  IDirect3DTexture9* tex_ = nullptr;
};

TEST_F(ShaderPicture, LitFoggedDiffuseHlslPairMatchesTheCpuModel) {
  IDirect3DVertexShader9* vs = CompileVS(kLitVS);
  IDirect3DPixelShader9* ps = CompilePS(kDiffusePS);
  ASSERT_TRUE(vs && ps);
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(kLitDecl, &decl), D3D_OK);
  dev_->SetVertexDeclaration(decl);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  SetLitConstants();
  // The tint goes to c2, where kDiffusePS reads it, and must equal the one inside LitModel.
  float tint[4] = {0.9f, 1.f, 0.8f, 1.f};
  dev_->SetPixelShaderConstantF(2, tint, 1);
  Draw();
  int checked = 0;
  ExpectPicture(Read(), m_.wvp, &ShaderPicture::LitModel, &checked);
  // The floor on the count keeps the test from passing when the rectangle is empty or too small
  // for the loop to compare anything.
  EXPECT_GT(checked, 300);
  decl->Release();
  vs->Release();
  ps->Release();
}

// The shader turns the direction to the light into tangent space with three dot products. The
// bitangent is cross(n, t) in that order; swapping the operands would flip its sign. LightDir is
// used against the untransformed normal and tangent, so it is taken in object space.
const char* const kBumpVS = R"(
float4x4 WorldViewProj : register(c0);
float4 LightDir : register(c8);
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 light : TEXCOORD1; };
VSOut main(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0, float3 t : TANGENT) {
  VSOut o;
  o.pos = mul(pos, WorldViewProj);
  float3 b = cross(n, t);
  float3 l = -LightDir.xyz;
  o.light = float3(dot(l, t), dot(l, b), dot(l, n));
  o.uv = uv;
  return o;
}
)";
const char* const kBumpPS = R"(
sampler2D Bump : register(s1);
float4 LightColor : register(c0);
float4 main(float2 uv : TEXCOORD0, float3 light : TEXCOORD1) : COLOR {
  float3 n = tex2D(Bump, uv).xyz * 2 - 1;
  return LightColor * saturate(dot(n, light));
}
)";

TEST_F(ShaderPicture, BumpMappedPairReadsTheTangentStream) {
  IDirect3DVertexShader9* vs = CompileVS(kBumpVS);
  IDirect3DPixelShader9* ps = CompilePS(kBumpPS);
  ASSERT_TRUE(vs && ps);
  // A normal tilted towards +tangent: (0.6, 0, 0.8) encoded.
  const DWORD normal = 0xFFCC80E6;
  // One texel means any uv reads the same normal. Its channels come from n * 0.5 + 0.5: 0.6
  // becomes 0.8 or 0xCC, 0 becomes 0x80 and 0.8 becomes 0.9 or 0xE6.
  IDirect3DTexture9* bump = Texture(1, 1, {normal});
  dev_->SetTexture(1, bump);
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(kBumpDecl, &decl), D3D_OK);
  IDirect3DVertexBuffer9* tangents = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(Tangent), 0, 0, D3DPOOL_MANAGED, &tangents, nullptr), D3D_OK);
  void* p = nullptr;
  tangents->Lock(0, 0, &p, 0);
  // One tangent is written for each vertex of kQuad, because both streams are stepped by the same
  // vertex index.
  for (int i = 0; i < 4; ++i) static_cast<Tangent*>(p)[i] = {1, 0, 0};
  tangents->Unlock();
  dev_->SetVertexDeclaration(decl);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  std::vector<float> wvp = Columns(m_.wvp);
  dev_->SetVertexShaderConstantF(0, wvp.data(), 4);
  float lightDir[4] = {-0.6f, 0.f, 0.8f, 0};  // towards the light: (0.6, 0, -0.8)
  dev_->SetVertexShaderConstantF(8, lightDir, 1);
  float lightColor[4] = {1.f, 0.8f, 0.6f, 1};
  dev_->SetPixelShaderConstantF(0, lightColor, 1);
  // kBumpVS writes no fog factor, so fog is turned off for this picture.
  dev_->SetRenderState(D3DRS_FOGENABLE, FALSE);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.f, 0);
  dev_->BeginScene();
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(sizeof kQuad, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, kQuad, sizeof kQuad);
  vb->Unlock();
  dev_->SetStreamSource(0, vb, 0, sizeof(LitVertex));
  dev_->SetStreamSource(1, tangents, 0, sizeof(Tangent));
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  dev_->EndScene();
  // CPU model: T = (1,0,0), N = (0,0,-1), B = N x T = (0,-1,0); L = (0.6, 0, -0.8).
  float n[3] = {0xCC / 255.f * 2 - 1, 0x80 / 255.f * 2 - 1, 0xE6 / 255.f * 2 - 1};
  // This is the light in tangent space: dot(L, T) = 0.6, dot(L, B) = 0 and dot(L, N) = 0.8.
  float lt[3] = {0.6f, 0.f, 0.8f};
  // 0.6 * 0.6 + 0.8 * 0.8 is about 1, so the light colour comes out at full strength. If the
  // tangents were read as zero, only the last term would remain and the result would drop to about
  // 0.64.
  float d = std::min(1.f, std::max(0.f, n[0] * lt[0] + n[1] * lt[1] + n[2] * lt[2]));
  float want[3] = {d, 0.8f * d, 0.6f * d};
  auto px = Read();
  float rect[4], w;
  m_.Rect(m_.wvp, rect, &w);
  int checked = 0;
  for (UINT y = 0; y < kH; ++y)
    for (UINT x = 0; x < kW; ++x)
      if (Interior(x, y, rect)) {
        ++checked;
        ASSERT_TRUE(Near(px[y * kW + x], Pack(want), 1)) << x << "," << y;
      }
  EXPECT_GT(checked, 300);
  dev_->SetTexture(1, nullptr);
  bump->Release();
  vb->Release();
  tangents->Release();
  decl->Release();
  vs->Release();
  ps->Release();
}

// The two weights fill bytes 12 to 19, the four index bytes 20 to 23 and the coordinates start at
// 24, as kSkinDecl states.
struct SkinVertex {
  float x, y, z;
  float weights[2];
  BYTE indices[4];
  float u, v;
};
// UBYTE4 delivers the index bytes as whole numbers, so a byte of 2 reaches the shader as 2.0. A
// normalised type would scale it down to nearly 0.
const D3DVERTEXELEMENT9 kSkinDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
    {0, 20, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

// A float4x3 takes three registers, one per column, so the six bones fill c20 to c37 and bone 2
// begins at c26. The blended position gets its w of 1 back before the projection.
const char* const kSkinVS = R"(
float4x4 ViewProj : register(c0);
float4x3 Bones[6] : register(c20);
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 diff : COLOR0; };
VSOut main(float4 pos : POSITION, float2 w : BLENDWEIGHT, float4 idx : BLENDINDICES, float2 uv : TEXCOORD0) {
  VSOut o;
  float3 p = mul(pos, Bones[(int)idx.x]) * w.x + mul(pos, Bones[(int)idx.y]) * w.y;
  o.pos = mul(float4(p, 1), ViewProj);
  o.uv = uv;
  o.diff = 1;
  return o;
}
)";
const char* const kPlainPS = R"(
sampler2D Diffuse : register(s0);
float4 main(float2 uv : TEXCOORD0, float4 diff : COLOR0) : COLOR { return tex2D(Diffuse, uv) * diff; }
)";

TEST_F(ShaderPicture, SkinnedPairBlendsAFloat4x3BoneArray) {
  IDirect3DVertexShader9* vs = CompileVS(kSkinVS);
  IDirect3DPixelShader9* ps = CompilePS(kPlainPS);
  ASSERT_TRUE(vs && ps);
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(kSkinDecl, &decl), D3D_OK);
  // Bones 0, 1, 4, 5 are far off: a wrong index or register stride moves the quad off screen.
  D3DXMATRIX bones[6];
  for (int i = 0; i < 6; ++i) D3DXMatrixTranslation(&bones[i], 40.f, 40.f, 0.f);
  D3DXMATRIX s, t;
  D3DXMatrixScaling(&s, 1.4f, 1.1f, 1.f);
  D3DXMatrixTranslation(&t, 0.4f, 0.f, 0.f);
  D3DXMatrixMultiply(&bones[2], &s, &t);
  D3DXMatrixScaling(&s, 0.6f, 0.7f, 1.f);
  D3DXMatrixTranslation(&t, -0.2f, 0.2f, 0.f);
  D3DXMatrixMultiply(&bones[3], &s, &t);
  std::vector<float> regs;
  for (const D3DXMATRIX& b : bones) {
    // Only three columns are sent. The fourth column of these matrices is (0, 0, 0, 1), which the
    // shader restores by itself.
    std::vector<float> c = Columns(b, 3);
    regs.insert(regs.end(), c.begin(), c.end());
  }
  D3DXMATRIX vp;
  D3DXMatrixMultiply(&vp, &m_.view, &m_.proj);
  std::vector<float> vpc = Columns(vp);
  dev_->SetVertexShaderConstantF(0, vpc.data(), 4);
  // The count is in registers, not floats: 6 bones times 3.
  dev_->SetVertexShaderConstantF(20, regs.data(), 18);
  SkinVertex v[4];
  const float pos[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  for (int i = 0; i < 4; ++i) {
    // The weights add up to 1 and select bones 2 and 3. Texture coordinates follow from the signs
    // of the position: right gives u 1, top gives v 0.
    v[i] = {pos[i][0], pos[i][1], 0, {0.25f, 0.75f}, {2, 3, 0, 0}, pos[i][0] > 0 ? 1.f : 0.f, pos[i][1] > 0 ? 0.f : 1.f};
  }
  dev_->SetVertexDeclaration(decl);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.f, 0);
  dev_->BeginScene();
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(SkinVertex)), D3D_OK);
  dev_->EndScene();
  // CPU model: the blended bone is 0.25 * bone2 + 0.75 * bone3 (affine, so blending the
  // matrices equals blending the positions).
  D3DXMATRIX blend;
  // For x this gives a scale of 0.25 * 1.4 + 0.75 * 0.6 = 0.8 and an offset of 0.25 * 0.4 - 0.75 *
  // 0.2 = -0.05. Neither bone alone would place the edges there.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) blend.m[r][c] = 0.25f * bones[2].m[r][c] + 0.75f * bones[3].m[r][c];
  D3DXMATRIX full;
  D3DXMatrixMultiply(&full, &blend, &vp);
  float rect[4], w;
  m_.Rect(full, rect, &w);
  auto px = Read();
  int checked = 0;
  for (UINT y = 0; y < kH; ++y)
    for (UINT x = 0; x < kW; ++x) {
      float u = (x - rect[0]) / (rect[2] - rect[0]), vv = (y - rect[1]) / (rect[3] - rect[1]);
      if (!Interior(x, y, rect) || std::fabs(u - 0.5f) * (rect[2] - rect[0]) < 1.5f ||
          std::fabs(vv - 0.5f) * (rect[3] - rect[1]) < 1.5f)
        continue;
      ++checked;
      // The shader's diffuse is 1 and there is no tint, so the expected pixel is the texel itself.
      ASSERT_TRUE(Near(px[y * kW + x], Texel(u, vv), 1)) << x << "," << y;
    }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x102030u);
  decl->Release();
  vs->Release();
  ps->Release();
}

// This does the lighting of kLitVS without fog. The normal is not normalised again, which holds
// here because the world matrix leaves the z axis at length 1. c12.x has to be 0 for max to cut
// off negative light.
const char* const kAsmVS = R"(vs_1_1
dcl_position v0
dcl_normal v3
dcl_texcoord0 v7
m4x4 oPos, v0, c0
m3x3 r1.xyz, v3, c4
dp3 r0.x, r1, -c8
max r0.x, r0.x, c12.x
mad oD0, c9, r0.x, c10
mov oT0.xy, v7
)";
const char* const kAsmPS = R"(ps_1_1
tex t0
mul r0, t0, v0
)";

TEST_F(ShaderPicture, AssembledPairMatchesTheCpuModel) {
  std::vector<DWORD> vsCode = Assemble(kAsmVS), psCode = Assemble(kAsmPS);
  ASSERT_FALSE(vsCode.empty());
  ASSERT_FALSE(psCode.empty());
  // Shader bytecode starts with its version token. The size call answers in bytes while the vector
  // counts DWORDs, hence the factor 4 in the next check.
  EXPECT_EQ(vsCode[0], D3DVS_VERSION(1, 1));
  EXPECT_EQ(D3DXGetShaderSize(vsCode.data()), vsCode.size() * 4);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(dev_->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
  ASSERT_EQ(dev_->CreatePixelShader(psCode.data(), &ps), D3D_OK);
  // The pixel shader is not a vertex shader.
  IDirect3DVertexShader9* wrong = nullptr;
  // The version token also tells the shader kind, so pixel shader code is refused here and the
  // output pointer stays null.
  EXPECT_EQ(dev_->CreateVertexShader(psCode.data(), &wrong), D3DERR_INVALIDCALL);
  EXPECT_EQ(wrong, nullptr);
  // The vertex layout comes from format flags this time, so the dcl lines of the assembled shader
  // must be matched to them by usage and not by register number.
  dev_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  SetLitConstants();
  float zero[4] = {0, 0, 0, 0};
  // SetLitConstants stops at c11, so the zero that the assembled shader compares against is set
  // separately.
  dev_->SetVertexShaderConstantF(12, zero, 1);
  dev_->SetRenderState(D3DRS_FOGENABLE, FALSE);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.f, 0);
  dev_->BeginScene();
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(LitVertex)), D3D_OK);
  dev_->EndScene();
  auto px = Read();
  float rect[4], w;
  m_.Rect(m_.wvp, rect, &w);
  D3DXVECTOR3 n(0, 0, -1);
  float d = std::max(0.f, -D3DXVec3Dot(&n, &light_));
  float lc[3] = {0.9f, 0.7f, 0.5f}, amb[3] = {0.1f, 0.15f, 0.2f};
  int checked = 0;
  for (UINT y = 0; y < kH; ++y)
    for (UINT x = 0; x < kW; ++x) {
      float u = (x - rect[0]) / (rect[2] - rect[0]), v = (y - rect[1]) / (rect[3] - rect[1]);
      if (!Interior(x, y, rect) || std::fabs(u - 0.5f) * (rect[2] - rect[0]) < 1.5f ||
          std::fabs(v - 0.5f) * (rect[3] - rect[1]) < 1.5f)
        continue;
      float t[3], out[3];
      Unpack(Texel(u, v), t);
      // The model is texture times clamped diffuse, with no tint and no fog, because kAsmPS
      // multiplies just those two.
      for (int i = 0; i < 3; ++i) out[i] = t[i] * std::min(1.f, lc[i] * d + amb[i]);
      ++checked;
      ASSERT_TRUE(Near(px[y * kW + x], Pack(out), 1)) << x << "," << y;
    }
  EXPECT_GT(checked, 300);
  vs->Release();
  ps->Release();
}

TEST_F(ShaderPicture, ProgrammableVertexStageFeedsFixedFunctionTextureStages) {
  IDirect3DVertexShader9* vs = CompileVS(kLitVS);
  ASSERT_TRUE(vs);
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(kLitDecl, &decl), D3D_OK);
  dev_->SetVertexDeclaration(decl);
  dev_->SetVertexShader(vs);
  SetLitConstants();
  // No pixel shader is bound in this test, so stage 0 does the colour work, multiplying the
  // texture by the diffuse colour that the vertex shader wrote.
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  Draw();
  // As the HLSL pair with a white tint: the pixel stages compute texture x diffuse, then fog.
  int checked = 0;
  // The light, ambient and fog values are written out again and must follow SetLitConstants and
  // Draw. LitModel cannot serve here because it includes the tint.
  auto model = [&](float u, float v, float w) {
    float lc[3] = {0.9f, 0.7f, 0.5f}, amb[3] = {0.1f, 0.15f, 0.2f}, fogColor[3] = {0.25f, 0.5f, 0.75f};
    D3DXVECTOR3 n(0, 0, -1);
    float d = std::max(0.f, -D3DXVec3Dot(&n, &light_));
    float t[3], out[3];
    Unpack(Texel(u, v), t);
    float fog = std::min(1.f, std::max(0.f, (5.f - w) * 0.25f));
    for (int i = 0; i < 3; ++i) out[i] = fog * t[i] * std::min(1.f, amb[i] + lc[i] * d) + (1 - fog) * fogColor[i];
    return Pack(out);
  };
  auto px = Read();
  float rect[4], w;
  m_.Rect(m_.wvp, rect, &w);
  for (UINT y = 0; y < kH; ++y)
    for (UINT x = 0; x < kW; ++x) {
      float u = (x - rect[0]) / (rect[2] - rect[0]), v = (y - rect[1]) / (rect[3] - rect[1]);
      if (!Interior(x, y, rect) || std::fabs(u - 0.5f) * (rect[2] - rect[0]) < 1.5f ||
          std::fabs(v - 0.5f) * (rect[3] - rect[1]) < 1.5f)
        continue;
      ++checked;
      ASSERT_TRUE(Near(px[y * kW + x], model(u, v, w), 1)) << x << "," << y;
    }
  EXPECT_GT(checked, 300);
  decl->Release();
  vs->Release();
}

}  // namespace
}  // namespace shadertest
