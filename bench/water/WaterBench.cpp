// The cost of the water per frame at 1280x720 with the shipped texture sizes (1024 x 1024
// reflection and refraction, 512 x 512 depth): the pre-pass (reflection and refraction
// textures), the pond's draw (depth pass and effect), and the scene pass beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "ShallowWater.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Water/PondPack.h"
#include "common/TestSupport.h"

namespace {

constexpr UINT kW = 1280, kH = 720;
// The warm-up frames run in full but are not counted.
constexpr int kWarmUp = 3, kFrames = 30;

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const std::string folder = hmtest::MakeTempDir("bench-water");
  setenv("HOLLOWMERE_ROOT", folder.c_str(), 1);
  IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kW, kH);
  IDirect3DDevice9* pDevice = nullptr;
  if (!pD3D || FAILED(pD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &pDevice))) {
    std::printf("water bench: no device\n");
    return 1;
  }
  // The state cache is process-wide, so it is given this device before anything is loaded or
  // drawn.
  GetDeviceStateCache()->SetDefaultStates(pDevice);
  Storage::CDiskStorage disk;
  disk.SetPath(folder);
  // The main storage receives a pointer to this local object, which is why it is removed again
  // before main returns.
  Storage::GetMainStorage()->AddStorage(&disk);
  std::string bytes;
  hmtest::Pond().SerializePartialToString(&bytes);
  hmtest::WriteFile(folder + "/Pond.SSS", bytes);

  {
    // The enclosing block destroys the scene, the camera and the water while the device still
    // exists.
    Scene scene(pDevice);
    scene.Load("Pond.SSS", nullptr);
    TuningControl tuning;
    // The pond's tuning comes first, then the texture sizes overwrite its values; both happen
    // before Init receives the tuning.
    hmtest::PondTuning(&tuning);
    *tuning.Get("Water.ReflectionTexture.Hi.Width") = *tuning.Get("Water.ReflectionTexture.Hi.Height") = 1024;
    *tuning.Get("Water.RefractionTexture.Hi.Width") = *tuning.Get("Water.RefractionTexture.Hi.Height") = 1024;
    *tuning.Get("Water.DepthTexture.Hi.Width") = *tuning.Get("Water.DepthTexture.Hi.Height") = 512;
    CSimpleCamera camera("Camera");
    camera.m_fFieldOfView = D3DX_PI / 3;
    camera.m_fAspect = float(kW) / float(kH);
    camera.m_fNearPlane = 0.5f;
    camera.m_fFarPlane = 100;
    camera.UpdateProjection();
    // Z points up. The eye is about 10.8 units from the origin it looks at, well inside the near
    // and far planes of 0.5 and 100.
    const D3DXVECTOR3 eye(0, -9, 6), at(0, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&camera.m_OwnView, &eye, &at, &up);
    // The view matrix is written directly, so the position has to be set to match it by hand.
    camera.m_OwnPosition = eye;
    scene.m_pActiveCamera = &camera;

    auto pWater = std::make_unique<ShallowWater>();
    GeomObject* pWaterObject = scene.GetGeomObject("Water01");
    // The pond is taken out of the scene and handed to the water, so that its draw is timed under
    // pWater->Render() and not in the scene pass. The object is assigned before UpdateClipPlanes,
    // and the effect's file name before Init.
    scene.RemoveObject(pWaterObject);
    scene.m_RefusedObjects.push_back(pWaterObject);
    pWater->m_pWaterObject = pWaterObject;
    pWater->UpdateClipPlanes();
    pWater->m_WaterEffect.m_EffectFileName = "JapaneseWater.fx";
    pWater->Init(&tuning);
    pWater->AcceptReflectedObject(scene.GetGeomObject("Above"));
    // These two objects leave the render queue once the water has accepted them, while "Above"
    // stays queued and is therefore part of the scene pass too. They can still be looked up by
    // name, because only the queue drops them.
    for (const char* name : {"Below", "Deep"}) {
      pWater->AcceptRefractedObject(scene.GetGeomObject(name));
      scene.m_RenderQueue.RemoveObject(scene.GetGeomObject(name));
    }

    // Waits for the GL work so far: the back buffer read back; its own cost is measured apart.
    IDirect3DSurface9 *pBack = nullptr, *pCopy = nullptr;
    pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    // GetRenderTargetData does not convert or scale, so the copy needs the back buffer's size and
    // format, and it has to be in system memory.
    pDevice->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &pCopy, nullptr);
    auto sync = [&] { pDevice->GetRenderTargetData(pBack, pCopy); };
    double syncCost = 0;
    // Averages the read-back alone over kFrames runs, each adding its thirtieth, to give the
    // amount subtracted from every timing below.
    for (int i = 0; i < kFrames; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      sync();
      syncCost += Ms(t0) / kFrames;
    }
    double prePass = 0, scenePass = 0, water = 0;
    for (int frame = 0; frame < kWarmUp + kFrames; ++frame) {
      pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
      pDevice->BeginScene();
      camera.Apply();
      // Each of the three stages ends with its own sync, so that its GL work is finished inside
      // its own interval and does not spill into the next stage's.
      auto t0 = std::chrono::steady_clock::now();
      pWater->RenderTextures(&camera);
      sync();
      // With a sync cost of 1.2 ms, a reading of 5.0 ms counts as 3.8. A reading below the average
      // sync cost would go negative, so it is held at 0.
      const double a = std::max(0.0, Ms(t0) - syncCost);
      t0 = std::chrono::steady_clock::now();
      scene.Render();
      sync();
      const double b = std::max(0.0, Ms(t0) - syncCost);
      t0 = std::chrono::steady_clock::now();
      // The camera is applied again after the scene pass, inside the timed part, so its cost
      // counts towards the pond.
      camera.Apply();
      pWater->Render();
      sync();
      const double c = std::max(0.0, Ms(t0) - syncCost);
      pDevice->EndScene();
      // Frames 0 to 2 are dropped and 3 to 32 are summed, which gives the 30 frames the averages
      // divide by.
      if (frame < kWarmUp) continue;
      prePass += a;
      scenePass += b;
      water += c;
    }
    std::printf("water passes at %ux%u (reflection and refraction 1024x1024, depth 512x512), per frame over %d frames:\n",
                kW, kH, kFrames);
    std::printf("  reflection and refraction pre-pass  %8.2f ms\n", prePass / kFrames);
    std::printf("  depth pass and pond effect          %8.2f ms\n", water / kFrames);
    std::printf("  water total                         %8.2f ms\n", (prePass + water) / kFrames);
    std::printf("  scene pass (for comparison)         %8.2f ms\n", scenePass / kFrames);
    // Both surfaces hold references that have to be given back before the device is released.
    pCopy->Release();
    pBack->Release();
  }
  Storage::GetMainStorage()->RemoveStorage(&disk);
  // The process-wide cache outlives the device, so it is detached before the device's release.
  GetDeviceStateCache()->SetDefaultStates(nullptr);
  pDevice->Release();
  pD3D->Release();
  return 0;
}
