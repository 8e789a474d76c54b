// Every state the fixed-function programs are specialised for draws: no valid combination of
// texture transform flags, fog modes, stage operations and alpha test fails the draw.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "D3D9Fixture.h"

namespace {

using d3d9test::kH;
using d3d9test::kW;

// Sweeps combinations of fixed-function states and checks only that the draws return D3D_OK; no
// pixels are read back. SetUp makes a 2D and a cube texture, each test sets states in nested
// loops, and DrawBoth issues one untransformed and one pre-transformed draw per combination. Name
// builds the label that tells which combination failed. Failures inside DrawBoth are not fatal, so
// a sweep runs on and reports each bad combination. States carry over between iterations, so a
// loop has to set whatever it varies.
class D3D9DrawStates : public d3d9test::DeviceTest {
 protected:
  // The base SetUp comes first because the textures are created on its device.
  void SetUp() override {
    DeviceTest::SetUp();
    // One texel has alpha 0x80, so texture alpha is not uniform.
    tex_ = Texture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF});
    ASSERT_EQ(dev_->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube_, nullptr), D3D_OK);
  }
  void TearDown() override {
    // Unbinds all eight stages before the textures are released, and the base TearDown comes last
    // because these calls still need the device. TearDown also runs after a fatal failure in
    // SetUp, hence the null checks.
    for (DWORD s = 0; s < 8; ++s) dev_->SetTexture(s, nullptr);
    if (tex_) tex_->Release();
    if (cube_) cube_->Release();
    DeviceTest::TearDown();
  }

  // Draws with an untransformed and a pre-transformed format, each carrying a normal (untransformed
  // only), colours and four texture coordinate sets of 1 to 4 components; every draw must succeed.
  void DrawBoth(const std::string& what) {
    // The members follow the vertex format's order and are multiples of 4 bytes, so there is no
    // padding: 24 + 8 + 40 = 72 bytes. The format flags below must change along with the struct.
    struct V {
      float x, y, z, nx, ny, nz;
      D3DCOLOR diffuse, specular;
      float t0, t1[2], t2[3], t3[4];
    } v[4] = {{-1, 1, 0.5f, 0, 0, -1, 0xFF808080, 0x80404040, 0.25f, {0.25f, 0.75f}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 0, 1}},
              {1, 1, 0.5f, 0, 0, -1, 0xFF808080, 0x80404040, 0.75f, {0.75f, 0.75f}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 0, 1}},
              {-1, -1, 0.5f, 0, 0, -1, 0xFF808080, 0x80404040, 0.25f, {0.25f, 0.25f}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 0, 1}},
              {1, -1, 0.5f, 0, 0, -1, 0xFF808080, 0x80404040, 0.75f, {0.75f, 0.25f}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 0, 1}}};
    // Gives set 0 one component, set 1 two, set 2 three and set 3 four, matching t0 to t3.
    const DWORD tex = D3DFVF_TEX4 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE2(1) | D3DFVF_TEXCOORDSIZE3(2) |
                      D3DFVF_TEXCOORDSIZE4(3);
    // As V, but with rhw after the position and no normal, which a pre-transformed format cannot
    // carry: 16 + 8 + 40 = 64 bytes.
    struct TV {
      float x, y, z, rhw;
      D3DCOLOR diffuse, specular;
      float t0, t1[2], t2[3], t3[4];
    } tv[4];
    // Screen corners in the same order as the corners in v, so both strips cover the target alike.
    const float px[4][2] = {{0, 0}, {kW, 0}, {0, kH}, {kW, kH}};
    for (int i = 0; i < 4; ++i) {
      tv[i] = {px[i][0], px[i][1], 0.5f, 1, v[i].diffuse, v[i].specular, v[i].t0, {}, {}, {}};
      // One copy of 8 + 12 + 16 = 36 bytes fills t1, t2 and t3, so these must stay adjacent and in
      // the same order in both structs.
      std::memcpy(tv[i].t1, v[i].t1, sizeof v[i].t1 + sizeof v[i].t2 + sizeof v[i].t3);
    }
    dev_->BeginScene();
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | tex);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK) << what << ", untransformed";
    dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | tex);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, tv, sizeof(TV)), D3D_OK) << what << ", pre-transformed";
    dev_->EndScene();
  }

  IDirect3DTexture9* tex_ = nullptr;
  IDirect3DCubeTexture9* cube_ = nullptr;
};

// The format may use fewer than three values, as surplus arguments are ignored. Text beyond 127
// characters is cut off.
std::string Name(const char* fmt, DWORD a, DWORD b = 0, DWORD c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

// Runs 2 texture kinds * 16 flag values * 9 coordinate sources = 288 combinations, each drawn
// twice.
TEST_F(D3D9DrawStates, TextureTransformFlagsAndCoordinateSourcesDraw) {
  const DWORD flags[] = {D3DTTFF_DISABLE, D3DTTFF_COUNT1, D3DTTFF_COUNT2, D3DTTFF_COUNT3, D3DTTFF_COUNT4,
                         D3DTTFF_PROJECTED, D3DTTFF_COUNT1 | D3DTTFF_PROJECTED, D3DTTFF_COUNT2 | D3DTTFF_PROJECTED,
                         D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED,
                         // Values beyond the enumeration draw as COUNT4 | PROJECTED.
                         5, 7, 0x107, 0x200, 0x3FF, 0xFFFFFFFF};
  // 7 names a coordinate set the vertices do not have. The entry with | 1 combines a generated
  // source in the high word with a set number in the low word.
  const DWORD sources[] = {0, 1, 2, 3, 7, D3DTSS_TCI_CAMERASPACENORMAL, D3DTSS_TCI_CAMERASPACEPOSITION,
                           D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR | 1, D3DTSS_TCI_SPHEREMAP};
  dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
  for (int cube = 0; cube < 2; ++cube) {
    // Two stages, so a stage past the first sees each flag too.
    for (DWORD s = 0; s < 2; ++s) {
      // The cast gives both branches a common pointer type, which the conditional operator needs.
      dev_->SetTexture(s, cube ? static_cast<IDirect3DBaseTexture9*>(cube_) : tex_);
      dev_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
    }
    for (DWORD f : flags)
      for (DWORD src : sources) {
        dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, f);
        dev_->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, f);
        dev_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, src);
        // Keeps the generation mode in the high word and swaps the set number for 3, the
        // four-component set. Source 7 becomes 3, and 0x30001 becomes 0x30003.
        dev_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, (src & 0xFFFF0000) | 3);
        DrawBoth(Name("cube %u flags 0x%x source 0x%x", cube, f, src));
      }
  }
}

// Crosses enable, range, vertex mode and table mode under two projections: 2 * 2 * 2 * 4 * 4 = 128
// combinations.
TEST_F(D3D9DrawStates, FogModesDraw) {
  const DWORD modes[] = {D3DFOG_NONE, D3DFOG_EXP, D3DFOG_EXP2, D3DFOG_LINEAR};
  D3DMATRIX proj{};
  proj._11 = proj._22 = 1;
  proj._33 = 1;
  proj._34 = 1;  // a perspective projection: table fog reads eye depth
  for (int perspective = 0; perspective < 2; ++perspective) {
    // The first pass keeps the projection already in place; the second sets one in which w equals
    // z.
    if (perspective) dev_->SetTransform(D3DTS_PROJECTION, &proj);
    for (DWORD enable = 0; enable < 2; ++enable)
      for (DWORD range = 0; range < 2; ++range)
        for (DWORD vertex : modes)
          for (DWORD table : modes) {
            dev_->SetRenderState(D3DRS_FOGENABLE, enable);
            dev_->SetRenderState(D3DRS_RANGEFOGENABLE, range);
            dev_->SetRenderState(D3DRS_FOGVERTEXMODE, vertex);
            dev_->SetRenderState(D3DRS_FOGTABLEMODE, table);
            // Specular follows the range flag instead of having a loop of its own, so the label's
            // range value tells both.
            dev_->SetRenderState(D3DRS_SPECULARENABLE, range);
            // Name takes three values at most, so the fourth is appended by a second call.
            DrawBoth(Name("fog %u vertex %u table %u", enable, vertex, table) + Name(" range %u", range));
          }
  }
}

TEST_F(D3D9DrawStates, StageOperationsArgumentsAndAlphaTestDraw) {
  const DWORD args[] = {D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_TEMP,
                        D3DTA_CONSTANT, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_CURRENT | D3DTA_COMPLEMENT};
  dev_->SetTexture(0, tex_);
  dev_->SetTexture(2, cube_);
  for (DWORD op = D3DTOP_DISABLE; op <= D3DTOP_LERP; ++op)
    for (size_t a = 0; a < sizeof args / sizeof *args; ++a) {
      // The second argument is three places further on, wrapping at the end: index 0 pairs diffuse
      // with the texture factor, index 8 pairs with index 2.
      const DWORD arg = args[a], other = args[(a + 3) % (sizeof args / sizeof *args)];
      // Stage 1 has no texture, so operations reading one pass the current value; stage 2 a cube.
      for (DWORD s = 0; s < 3; ++s) {
        // Disabling the first stage's colour operation would switch off the whole cascade, so
        // stage 0 modulates instead and only the later stages are disabled.
        dev_->SetTextureStageState(s, D3DTSS_COLOROP, op == D3DTOP_DISABLE && s == 0 ? DWORD{D3DTOP_MODULATE} : op);
        dev_->SetTextureStageState(s, D3DTSS_COLORARG0, other);
        dev_->SetTextureStageState(s, D3DTSS_COLORARG1, arg);
        dev_->SetTextureStageState(s, D3DTSS_COLORARG2, other);
        dev_->SetTextureStageState(s, D3DTSS_ALPHAOP, op);
        dev_->SetTextureStageState(s, D3DTSS_ALPHAARG0, arg);
        dev_->SetTextureStageState(s, D3DTSS_ALPHAARG1, other);
        dev_->SetTextureStageState(s, D3DTSS_ALPHAARG2, arg);
        // Stage 1 writes to the temporary register, so stage 2 receives the current value from
        // stage 0 and can read the temporary one as an argument.
        dev_->SetTextureStageState(s, D3DTSS_RESULTARG, s == 1 ? D3DTA_TEMP : D3DTA_CURRENT);
      }
      // Gives a value from 1 to 8, from D3DCMP_NEVER to D3DCMP_ALWAYS: a sum of 1 gives 2 and a
      // sum of 7 gives 8. The enable on the next line repeats every 3 sums and this every 8, so
      // over the sums 1 to 34 each function occurs with the test both on and off.
      const DWORD func = D3DCMP_NEVER + (op + a) % 8;
      dev_->SetRenderState(D3DRS_ALPHATESTENABLE, (op + a) % 3 != 0);
      dev_->SetRenderState(D3DRS_ALPHAFUNC, func);
      dev_->SetRenderState(D3DRS_ALPHAREF, 0x80);
      dev_->SetRenderState(D3DRS_SHADEMODE, a % 2 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
      DrawBoth(Name("op %u arg 0x%x alpha func %u", op, arg, func));
    }
}

}  // namespace
