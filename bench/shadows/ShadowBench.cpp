// The frame cost of the depth shadows: a garden of caster squares over a receiving ground, drawn
// with and without the two groups' passes (depth pass into each group's target, then the
// receivers' variables), at the shipped depth-target sizes and at 1024 x 1024.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"
#include "DepthShadows.h"
#include "Effects/MemoryStorage.h"
#include "Engine/EffectManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/PackBuilder.h"
#include "Scene/Scene.h"
#include "Storage/CMainStorage.h"
#include "Utils/TuningControl.h"

namespace {

constexpr UINT kW = 640, kH = 360;
// Sets both the number of casters and their layout: GardenPack splits one index into column and
// row with it.
constexpr int kCasters = 12;  // per side: 144 squares

// Binary mode keeps the bytes as they are on disk, with no newline translation.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a 2 x 2 uncompressed true-colour TGA: an 18-byte header, then four pixels of 4 bytes, 34
// bytes in all. Width and height need only their low bytes here. Copying the D3DCOLOR raw works on
// a little-endian machine, where 0xFF2040C0 lies in memory as C0 40 20 FF, the blue, green, red,
// alpha order that TGA uses.
std::string Tga(D3DCOLOR colour) {
  std::string file(18, '\0');
  file[2] = 2;
  file[12] = 2;
  file[14] = 2;
  file[16] = 32;
  file[17] = 8;
  for (int i = 0; i < 4; ++i) file.append(reinterpret_cast<const char*>(&colour), 4);
  return file;
}

std::string GardenPack() {
  using namespace hmtest;
  ScenePack::Scene pack;
  const std::pair<const char*, D3DCOLOR> materials[] = {{"Ground", 0xFFC0C0C0}, {"Blue", 0xFF2040C0}};
  // The image name and the map's texture entry must stay the same string, since that name is what
  // links a material to its picture.
  for (const auto& [name, colour] : materials) {
    ScenePack::TextureImage* pImage = pack.add_textureimage();
    pImage->set_name(std::string(name) + ".tga");
    pImage->set_data(Tga(colour));
    ScenePack::TextureMap* pMap = AddMaterial(&pack, name)->add_texturemap();
    pMap->set_typename_("Diffuse");
    pMap->set_texcoordchannel(0);
    pMap->add_texture(std::string(name) + ".tga");
  }
  ScenePack::GeomObject* pGround = AddQuadObject(&pack, "Ground01", "", "Ground");
  SetQuadMesh(pGround->mutable_meshframe(0)->mutable_mesh(0), "Ground", -40, -40, 40, 40);
  for (int i = 0; i < kCasters * kCasters; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "Caster%03d", i);
    // Casters stand 5 units apart at height 3. Index 13 gives column 1, row 1, so (-25, -25, 3);
    // the last, 143, lands at (25, 25, 3), well inside the ground's -40 to 40.
    AddQuadObject(&pack, name, "", "Blue", Translation(-30 + 5.0f * (i % kCasters), -30 + 5.0f * (i / kCasters), 3));
  }
  D3DXMATRIX ortho, perspective, tilt, look;
  D3DXMatrixOrthoLH(&ortho, 80, 80, 1, 200);
  D3DXMatrixRotationX(&tilt, 0.4f);
  // D3DX matrices act on row vectors, so the left factor applies first: the camera is tilted about
  // its own origin, then moved. The 80 x 80 orthographic window has the same extent as the ground.
  AddCamera(&pack, "Camera_shadow_global_01", tilt * Translation(0, -40, 90), ortho);
  D3DXMatrixPerspectiveFovLH(&perspective, 1.0f, float(kW) / kH, 0.5f, 300);
  D3DXMatrixRotationX(&look, 0.7f);
  AddCamera(&pack, "CameraView", look * Translation(0, -60, 50), perspective);
  std::string bytes;
  // The partial form skips protobuf's check that required fields are set, so an incomplete message
  // is still written.
  pack.SerializePartialToString(&bytes);
  return bytes;
}

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Mean milliseconds of a frame, the picture read back so that the drawing is finished.
double Frames(IDirect3DDevice9* pDevice, Scene& scene, DepthShadows* pShadows, TuningControl& tuning, int count) {
  IDirect3DSurface9 *pTarget = nullptr, *pCopy = nullptr;
  pDevice->GetRenderTarget(0, &pTarget);
  // GetRenderTargetData needs a system-memory surface with the size and format of the target, so
  // kW, kH and the format must follow the device's back buffer.
  pDevice->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &pCopy, nullptr);
  double total = 0;
  // Passes -2 and -1 are drawn but not added to the total: a count of 30 draws 32 frames and
  // averages the last 30.
  for (int i = -2; i < count; ++i) {  // two frames to warm up
    const auto t0 = std::chrono::steady_clock::now();
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
    pDevice->BeginScene();
    // Done before both the shadow passes and the scene, so that they draw from the same updated
    // hierarchy.
    scene.m_pRoot->UpdateHierarchy();
    if (pShadows) pShadows->RenderDepthShadows(&scene, &tuning, pDevice);
    scene.Render();
    pDevice->EndScene();
    pDevice->GetRenderTargetData(pTarget, pCopy);
    if (i >= 0) total += Ms(t0);
  }
  // GetRenderTarget added a reference to the target, so it is released here just like the surface
  // created above.
  pCopy->Release();
  pTarget->Release();
  return total / count;
}

// Each call has its own tuning and scene, so the sizes of one configuration do not carry over into
// the next.
void Run(IDirect3DDevice9* pDevice, effecttest::MemoryStorage& storage, const char* what, int unitsW, int unitsH,
         int landscapeW, int landscapeH, bool fit) {
  TuningControl tuning;
  // The results are dropped: these calls are made for the values they pass, and must come before
  // InitDepthShadows receives the same tuning object.
  tuning.Get("DepthShadows.Units.DepthTexture.Width", float(unitsW));
  tuning.Get("DepthShadows.Units.DepthTexture.Height", float(unitsH));
  tuning.Get("DepthShadows.Landscape.DepthTexture.Width", float(landscapeW));
  tuning.Get("DepthShadows.Landscape.DepthTexture.Height", float(landscapeH));
  tuning.Get("DepthShadows.Landscape.DistanceBias", 0.002f);
  tuning.Get("DepthShadows.EnableProjCameraOptimizations", fit ? 1.0f : 0.0f);
  tuning.Get("DepthShadows.Landscape.BBoxCenter.z", 30.0f);
  tuning.Get("DepthShadows.Landscape.BBoxDimensions.z", 100.0f);
  (void)storage;
  Scene scene(pDevice);
  scene.Load("Garden.SSS", nullptr);
  scene.m_pActiveCamera = scene.FindCamera("CameraView");
  // Timed before InitDepthShadows is handed the scene, so the baseline comes from a scene the
  // shadow code has not touched.
  const double plain = Frames(pDevice, scene, nullptr, tuning, 30);
  DepthShadows shadows;
  if (!shadows.InitDepthShadows(&scene, &tuning, pDevice)) {
    std::printf("shadows: no shadow camera\n");
    return;
  }
  const double shadowed = Frames(pDevice, scene, &shadows, tuning, 30);
  // The last figure is a difference of two means, so it also includes any extra time the receivers
  // take in the main scene draw, not just the depth passes.
  std::printf(
      "shadows %-38s units %4dx%-4d landscape %4dx%-4d: frame %7.2f ms, without shadows %7.2f ms, "
      "shadow passes %7.2f ms\n",
      what, unitsW, unitsH, landscapeW, landscapeH, shadowed, plain, shadowed - plain);
}

}  // namespace

int main() {
  IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kW, kH);
  IDirect3DDevice9* pDevice = nullptr;
  if (!pD3D ||
      FAILED(pD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &pDevice))) {
    std::printf("shadows: no headless device\n");
    return 1;
  }
  GetDeviceStateCache()->SetDefaultStates(pDevice);
  effecttest::MemoryStorage storage;
  for (const char* file : {"ShadowDepth.xml", "ShadowReceiver.xml"})
    storage.Set(file, ReadText(std::string(HM_FIXTURES) + "/" + file));
  storage.Set("Garden.SSS", GardenPack());
  storage.Set("Shadows_ToUnits_Casters.txt", "");
  storage.Set("Shadows_ToUnits_Receivers.txt", "");
  // The pattern covers the names Caster000 to Caster143 from GardenPack, and the receiver list
  // below names its ground object; renaming either there means changing these too.
  storage.Set("Shadows_FromUnits_Casters.txt", "Caster.*\n");
  storage.Set("Shadows_FromUnits_Receivers.txt", "Ground01\n");
  // The main storage is given the address of a local object, so it must be removed again before
  // main returns. Registering comes before the first Run, which loads Garden.SSS by name.
  Storage::GetMainStorage()->AddStorage(&storage);
  std::printf("shadows: %d casters over one receiver, %ux%u frame\n", kCasters * kCasters, kW, kH);
  Run(pDevice, storage, "at 1024", 1024, 1024, 1024, 1024, false);
  Run(pDevice, storage, "at the shipped sizes", 4096, 2048, 2048, 1024, false);
  // Differs from the run above only in the fit flag, so the gap between the two lines shows what
  // the projection fit costs or saves.
  Run(pDevice, storage, "at the shipped sizes, projection fit", 4096, 2048, 2048, 1024, true);
  Storage::GetMainStorage()->RemoveStorage(&storage);
  EffectManager::DeleteInstance();
  // The state cache was given this device at the start; it is detached before the device is
  // released.
  GetDeviceStateCache()->SetDefaultStates(nullptr);
  pDevice->Release();
  pD3D->Release();
  return 0;
}
