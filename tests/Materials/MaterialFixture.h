// A headless device, a fresh effect manager over the embedded fixture meta-effects, and helpers
// that draw a quad through a material pass by pass as a mesh does.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Engine/EffectManager.h"
#include "Graphics/DeviceFixture.h"
#include "Scene/Material.h"
#include "Utils/CLogFile.h"

namespace hmtest {

struct TMaterialVertex {
  float x, y, z;
  float nx, ny, nz;
  float u0, v0, u1, v1;
};
constexpr DWORD kMaterialFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

class MaterialTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    EffectManager::DeleteInstance();
    CDeviceStateCache* pCache = GetDeviceStateCache();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    pCache->SetTransform(D3DTS_WORLD, &identity);
    pCache->SetTransform(D3DTS_VIEW, &identity);
    pCache->SetTransform(D3DTS_PROJECTION, &identity);
    for (auto& slot : pCache->m_Lights) slot = CDeviceStateCache::TLightSlot();
    pCache->m_dwNumEnabledLights = 0;
    pCache->m_pCurrentLightSystem = nullptr;
  }

  void TearDown() override {
    m_Materials.clear();
    EffectManager::DeleteInstance();
    ReleaseNormalizationCubeMap();
    for (IUnknown* pResource : m_Resources) pResource->Release();
    m_Resources.clear();
    DeviceTest::TearDown();
  }

  Material& NewMaterial(const std::string& name, const std::string& nameTemplate = "Basic.*") {
    m_Materials.push_back(std::make_unique<Material>());
    Material& material = *m_Materials.back();
    material.m_Name = name;
    material.SetEffectNameTemplate(nameTemplate.c_str());
    return material;
  }

  // A white diffuse material of the Lua-generated family whose "Shade" parameter scales it.
  Material& Shaded(const std::string& name) {
    Material& material = NewMaterial(name, "LuaShade");
    UseMap(material, kMapDiffuse, MakeTexture(1, 1, {0xFFFFFFFF}));
    return material;
  }

  // The alpha reference that the material's first pass leaves on the device: the "Shade"
  // family writes its "Shade" variable there, after the material wrote its own.
  DWORD AlphaRefOfPass(Material& material) {
    CDeviceStateCache* pCache = GetDeviceStateCache();
    pCache->PushStates();
    EXPECT_EQ(material.ApplyPass(pCache->GetDevice(), 0), S_OK);
    const DWORD value = pCache->GetRenderState(D3DRS_ALPHAREF);
    pCache->PopStates();
    return value;
  }

  // A texture of one colour per texel, row by row (A8R8G8B8, managed, released at the end).
  IDirect3DTexture9* MakeTexture(UINT width, UINT height, const std::vector<D3DCOLOR>& texels) {
    IDirect3DTexture9* pTexture = nullptr;
    EXPECT_EQ(m_pReal->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr),
              D3D_OK);
    if (!pTexture) return nullptr;
    D3DLOCKED_RECT locked;
    EXPECT_EQ(pTexture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < width; ++x)
        ((DWORD*)((BYTE*)locked.pBits + y * locked.Pitch))[x] = texels[(y * width + x) % texels.size()];
    pTexture->UnlockRect(0);
    m_Resources.push_back(pTexture);
    return pTexture;
  }

  IDirect3DCubeTexture9* MakeCube(D3DCOLOR color) {
    IDirect3DCubeTexture9* pCube = nullptr;
    EXPECT_EQ(m_pReal->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pCube, nullptr), D3D_OK);
    if (!pCube) return nullptr;
    for (int face = 0; face < 6; ++face) {
      D3DLOCKED_RECT locked;
      EXPECT_EQ(pCube->LockRect((D3DCUBEMAP_FACES)face, 0, &locked, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) ((DWORD*)((BYTE*)locked.pBits + y * locked.Pitch))[x] = color;
      pCube->UnlockRect((D3DCUBEMAP_FACES)face, 0);
    }
    m_Resources.push_back(pCube);
    return pCube;
  }

  // Gives an environment or specular map a cube of one colour (the map holds its own reference).
  IDirect3DCubeTexture9* GiveCube(EnvironmentMap& map, D3DCOLOR color) {
    IDirect3DCubeTexture9* pCube = MakeCube(color);
    pCube->AddRef();
    map.m_pCubeTexture = pCube;
    return pCube;
  }

  // Gives the map a texture and puts its entry in use.
  static void UseMap(Material& material, int id, IDirect3DTexture9* pTexture) {
    material.m_Effect.m_MapList[id].m_pMap->AddTexture(pTexture);
    material.m_Effect.SetMapInUse(id, true);
    material.m_bDirty = true;
  }

  // The quad from (x0, y0) to (x1, y1) in clip space (identity transforms), facing the camera.
  static std::vector<TMaterialVertex> Quad(float x0, float y0, float x1, float y1) {
    return {{x0, y0, 0.5f, 0, 0, -1, 0, 0, 0, 0}, {x1, y0, 0.5f, 0, 0, -1, 1, 0, 1, 0},
            {x0, y1, 0.5f, 0, 0, -1, 0, 1, 0, 1}, {x1, y1, 0.5f, 0, 0, -1, 1, 1, 1, 1}};
  }

  // As Mesh::Render: update when dirty, then per pass push, stream set-up, ApplyPass, draw, pop.
  // Returns the number of passes drawn.
  template <typename TVertex>
  int Draw(Material& material, const std::vector<TVertex>& vertices, DWORD fvf, int onlyPass = -1) {
    if (material.m_bDirty) material.UpdateEffect();
    if (!material.m_Effect.IsTechniqueValid()) return 0;
    CDeviceStateCache* pCache = GetDeviceStateCache();
    IDirect3DDevice9* pDevice = pCache->GetDevice();
    const int passes = material.m_Effect.GetPassCount();
    EXPECT_EQ(pDevice->BeginScene(), D3D_OK);
    for (int pass = 0; pass < passes; ++pass) {
      if (onlyPass >= 0 && pass != onlyPass) continue;
      pCache->PushStates();
      pDevice->SetFVF(fvf);
      pDevice->SetVertexShader(nullptr);
      material.ApplyPass(pDevice, pass);
      EXPECT_EQ(pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices.data(), sizeof(TVertex)), D3D_OK);
      pCache->PopStates();
    }
    EXPECT_EQ(pDevice->EndScene(), D3D_OK);
    return passes;
  }

  int Draw(Material& material, int onlyPass = -1) {
    return Draw(material, Quad(-0.5f, -0.5f, 0.5f, 0.5f), kMaterialFvf, onlyPass);
  }

  void Clear(D3DCOLOR color) {
    ASSERT_EQ(m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0), D3D_OK);
  }

  std::vector<DWORD> ReadBackBuffer() {
    IDirect3DSurface9* pBack = nullptr;
    EXPECT_EQ(m_pReal->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack), D3D_OK);
    std::vector<DWORD> pixels = ReadSurface(pBack);
    pBack->Release();
    return pixels;
  }

  // The pixel at clip-space (x, y).
  static DWORD At(const std::vector<DWORD>& pixels, float x, float y) {
    const int px = int((x + 1) * 0.5f * kWidth), py = int((1 - y) * 0.5f * kHeight);
    return pixels[py * kWidth + px];
  }

  std::string LogSince(size_t from) { return g_Log.GetText().substr(from); }

  std::vector<std::unique_ptr<Material>> m_Materials;
  std::vector<IUnknown*> m_Resources;
};

// Channel by channel within a tolerance, so that messages show both colours.
inline ::testing::AssertionResult ColorNear(DWORD actual, DWORD expected, int tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
    if (std::abs(a - e) > tolerance) {
      char text[64];
      snprintf(text, sizeof(text), "0x%06X instead of 0x%06X", actual & 0xFFFFFF, expected & 0xFFFFFF);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// A 2x2 32-bit uncompressed TGA of one colour, as a pack image.
inline std::string Tga(D3DCOLOR color) {
  std::string file(18, '\0');
  file[2] = 2;    // uncompressed true colour
  file[12] = 2;   // width
  file[14] = 2;   // height
  file[16] = 32;  // bits per pixel
  file[17] = 8;   // alpha bits
  for (int i = 0; i < 4; ++i) file.append(reinterpret_cast<const char*>(&color), 4);
  return file;
}

inline DWORD Rgb(int r, int g, int b) {
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  return (DWORD(clamp(r)) << 16) | (DWORD(clamp(g)) << 8) | DWORD(clamp(b));
}
inline int R(DWORD c) { return (c >> 16) & 0xFF; }
inline int G(DWORD c) { return (c >> 8) & 0xFF; }
inline int B(DWORD c) { return c & 0xFF; }

}  // namespace hmtest
