// The cache against the stand-in device: the shadow copy must equal what the device holds.
#include <gtest/gtest.h>

#include <string>

#include "Graphics/DeviceFixture.h"
#include "D3DX9/D3DX9Tex.h"
#include "common/TestSupport.h"

namespace {

class StateCacheOnDevice : public hmtest::DeviceTest {
 protected:
  // Every state the device knows, compared with the cache.
  void ExpectCacheMatchesDevice(const char* when) {
    CDeviceStateCache* pCache = GetDeviceStateCache();
    int compared = 0;
    for (DWORD s = 0; s < CDeviceStateCache::kRenderStates; ++s) {
      DWORD value;
      // States the device refuses to report are skipped, since there is nothing to compare them
      // with. Reading from the real device bypasses both the cache and the wrapper.
      if (FAILED(m_pReal->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &value))) continue;
      ++compared;
      EXPECT_EQ(pCache->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s)), value) << when << ": render state " << s;
    }
    // Guards against an empty success: if the device refused most reads, the loop would compare
    // almost nothing and still pass.
    EXPECT_GT(compared, 60) << when;
    for (DWORD stage = 0; stage < 8; ++stage) {
      for (DWORD t = 0; t < CDeviceStateCache::kStageStates; ++t) {
        DWORD value;
        const auto type = static_cast<D3DTEXTURESTAGESTATETYPE>(t);
        if (FAILED(m_pReal->GetTextureStageState(stage, type, &value))) continue;
        EXPECT_EQ(pCache->GetTextureStageState(stage, type), value) << when << ": stage " << stage << " type " << t;
      }
      for (DWORD t = 0; t < CDeviceStateCache::kSamplerStates; ++t) {
        DWORD value;
        const auto type = static_cast<D3DSAMPLERSTATETYPE>(t);
        if (FAILED(m_pReal->GetSamplerState(stage, type, &value))) continue;
        EXPECT_EQ(pCache->GetSamplerState(stage, type), value) << when << ": sampler " << stage << " type " << t;
      }
    }
  }
};

// The defaults used to be written to the cache only, so states where the device's own default
// differs (fog start, point scale, anisotropy) were wrong on the device and later sets skipped.
TEST_F(StateCacheOnDevice, CacheAndDeviceAgreeAfterCreationAndAfterReset) {
  ExpectCacheMatchesDevice("after creation");
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // These four writes move render, stage and sampler states away from their values, so a cache
  // that kept its old contents over the reset would disagree with the device.
  pCache->SetRenderState(D3DRS_FOGSTART, 0x40000000);
  pCache->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);  // no default of ours: the device's after reset
  pCache->SetTextureStageState(2, D3DTSS_CONSTANT, 0x12345678);
  pCache->SetSamplerState(3, D3DSAMP_MAXANISOTROPY, 4);
  ASSERT_TRUE(LoseAndReset());
  ExpectCacheMatchesDevice("after reset");
}

// A Reset switches the device's lights off; passes drawn before the next light update (the
// water's reflection) were then unlit for a frame while the cache still held the lights on.
TEST_F(StateCacheOnDevice, LightsTheCacheHoldsAreOnTheDeviceAgainAfterReset) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
  light.Direction = {0, -1, 0};
  // Slots 0 and 2 leave a gap, so code that treats the enabled count as a range of slots would
  // light slot 1 and miss slot 2.
  for (DWORD slot : {0u, 2u}) {
    ASSERT_EQ(m_pReal->SetLight(slot, &light), D3D_OK);
    ASSERT_EQ(m_pReal->LightEnable(slot, TRUE), D3D_OK);
    // The cache's light records are filled in by hand to match the device. The enabled count has
    // to be kept in step with the flags, and must still be 2 after the reset.
    pCache->m_Lights[slot].m_dwEnabled = 1;
    pCache->m_Lights[slot].m_Light = light;
    ++pCache->m_dwNumEnabledLights;
  }
  ASSERT_TRUE(LoseAndReset());
  // Slots 1 and 3 are checked as well, to show that the reset turns on the held lights and no
  // others among the first four.
  for (DWORD slot = 0; slot < 4; ++slot) {
    const bool held = slot == 0 || slot == 2;
    BOOL enabled = FALSE;
    m_pReal->GetLightEnable(slot, &enabled);
    EXPECT_EQ(enabled != FALSE, held) << "slot " << slot;
    EXPECT_EQ(pCache->m_Lights[slot].m_dwEnabled != 0, held) << "slot " << slot;
    if (!held) continue;
    D3DLIGHT9 back{};
    ASSERT_EQ(m_pReal->GetLight(slot, &back), D3D_OK);
    EXPECT_FLOAT_EQ(back.Diffuse.b, 1.0f);
    EXPECT_FLOAT_EQ(back.Direction.y, -1.0f);
  }
  EXPECT_EQ(pCache->m_dwNumEnabledLights, 2u);
}

TEST_F(StateCacheOnDevice, AfterResetNoRedundantCallAndNoSkippedCall) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  // Leaves two states away from their defaults before the loss. If the cache kept them, it would
  // send needless calls for the defaults below, which the device already has.
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  pCache->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  ASSERT_TRUE(LoseAndReset());
  m_Device.ClearCounts();

  // What the device already has: nothing reaches it.
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  pCache->SetRenderState(D3DRS_FOGSTART, 0x3F800000);
  pCache->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  pCache->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 1065353216);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  EXPECT_TRUE(m_Device.m_StateCalls.empty());

  // Values the device does not have: each one call, and the device ends up with it.
  pCache->SetRenderState(D3DRS_FOGSTART, 0);
  pCache->SetRenderState(D3DRS_POINTSCALE_C, 0);
  pCache->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 1);
  // The order and the arguments are checked exactly: render state 36 is the fog start, 160 is
  // point scale C, and sampler type 10 is the maximum anisotropy.
  EXPECT_EQ(m_Device.m_StateCalls, (std::vector<std::string>{"RS 36 0", "RS 160 0", "SS 0 10 1"}));
  // Starts at a value that is not expected, so a read that leaves it untouched cannot pass for the
  // 0 checked next.
  DWORD value = 0xFF;
  m_pReal->GetRenderState(D3DRS_FOGSTART, &value);
  EXPECT_EQ(value, 0u);
  m_pReal->GetSamplerState(0, D3DSAMP_MAXANISOTROPY, &value);
  EXPECT_EQ(value, 1u);
}

// Changes render, stage and sampler states between push and pop, so restoring just one kind would
// be noticed.
TEST_F(StateCacheOnDevice, PopLeavesTheDeviceAsPushFoundIt) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->PushStates();
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  pCache->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  pCache->PopStates();
  ExpectCacheMatchesDevice("after pop");
  DWORD value;
  // Agreement between cache and device would also hold if both had kept TRUE, so the restored
  // value itself is checked on the device.
  m_pReal->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(FALSE));
}

TEST_F(StateCacheOnDevice, ClipPlaneFollowsTheVertexProcessing) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  // The plane y = 1 in world space. The device must hold it unchanged, and the flag checked last
  // records that the world-space form was the one applied.
  pCache->m_WorldSpaceClipPlane = D3DXPLANE(0, 1, 0, -1);
  EXPECT_FALSE(pCache->ApplyClipPlane());
  // Zeroed first, so a failed read would not match the expected 1 and -1.
  float plane[4] = {};
  m_pReal->GetClipPlane(0, plane);
  EXPECT_FLOAT_EQ(plane[1], 1.0f);
  EXPECT_FLOAT_EQ(plane[3], -1.0f);
  EXPECT_TRUE(pCache->m_bWorldPlaneApplied);
}

TEST_F(StateCacheOnDevice, TextureWrappersCountWhatTheyLoad) {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  IDirect3DTexture9* pSource = nullptr;
  // Makes an image file for the loading part: a 16 by 8 texture is created without the cache's
  // loader and its top level saved as PNG.
  ASSERT_EQ(D3DXCreateTexture(&m_Device, 16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pSource), D3D_OK);
  IDirect3DSurface9* pLevel = nullptr;
  ASSERT_EQ(pSource->GetSurfaceLevel(0, &pLevel), D3D_OK);
  const std::string path = hmtest::Root() + "/logo.png";
  ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, pLevel, nullptr, nullptr), D3D_OK);
  pLevel->Release();
  pSource->Release();

  // Both totals are noted after the source texture is gone, so the differences below come from the
  // load alone: 16 * 8 * 4 = 512 bytes.
  const DWORD total = pCache->m_dwTotalVideoMemory, loaded = pCache->m_dwLoadedTextureMemory;
  IDirect3DTexture9* pTexture = nullptr;
  // Asking for the non-power-of-two defaults keeps the size stored in the file, here 16 by 8, and
  // the single level keeps mipmaps out of the sum.
  ASSERT_EQ(pCache->CreateTextureFromFile(path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                          D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                          nullptr, &pTexture),
            D3D_OK);
  EXPECT_EQ(pCache->m_dwTotalVideoMemory - total, 16u * 8u * 4u);
  EXPECT_EQ(pCache->m_dwLoadedTextureMemory - loaded, 16u * 8u * 4u);
  pTexture->Release();

  IDirect3DTexture9* pMissing = nullptr;
  EXPECT_NE(pCache->CreateTextureFromFile((hmtest::Root() + "/none.jpg").c_str(), D3DX_DEFAULT_NONPOW2,
                                          D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, nullptr, nullptr, &pMissing),
            D3D_OK);
  // The failed load must add nothing. The difference is still 512 although the first texture has
  // been released, so this total does not drop when a texture's last user lets go.
  EXPECT_EQ(pCache->m_dwLoadedTextureMemory - loaded, 16u * 8u * 4u);
}

TEST_F(StateCacheOnDevice, TextureMemorySizesPerFormat) {
  // Sizes for 256 by 256 textures. DXT1 takes 8 bytes per 4x4 block, and the levels down to 4x4
  // give 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 = 43688. DXT5 takes 16 bytes per block, so 64 *
  // 64 * 16 = 65536. The 16-bit float format is expected to count as 0.
  struct Case {
    D3DFORMAT format;
    UINT levels;
    UINT bytes;
  } cases[] = {{D3DFMT_DXT1, 9, 43688}, {D3DFMT_A8R8G8B8, 1, 262144}, {D3DFMT_A16B16G16R16F, 1, 0},
               {D3DFMT_DXT5, 1, 65536}};
  for (const Case& c : cases) {
    IDirect3DTexture9* pTexture = nullptr;
    ASSERT_EQ(m_pReal->CreateTexture(256, 256, c.levels, 0, c.format, D3DPOOL_MANAGED, &pTexture, nullptr), D3D_OK);
    EXPECT_EQ(GetTextureMemorySize(pTexture), c.bytes) << c.format;
    pTexture->Release();
  }
  IDirect3DCubeTexture9* pCube = nullptr;
  ASSERT_EQ(m_pReal->CreateCubeTexture(32, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &pCube, nullptr), D3D_OK);
  // A cube has six square faces, so one level of 32 by 32 at four bytes a pixel comes to 24576
  // bytes.
  EXPECT_EQ(GetCubeTextureMemorySize(pCube), 32u * 32u * 4u * 6u);
  pCube->Release();
}

}  // namespace
