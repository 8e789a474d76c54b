// Frames per second over the product scene at 1280 x 720 on the headless device: the main pack
// with the units under its sky, drawn through the scene and the materials' meta-effects, from the
// first camera of every camera group. Usage: bench_scene [frames per camera, default 60]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"
#include "Graphics/CBufferManager.h"
#include "Graphics/CDeviceStateCache.h"
#include "SceneAssets/ProductSceneView.h"
#include "Scene/Mesh.h"

namespace {

const UINT kWidth = 1280, kHeight = 720;

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  mallopt(M_TRIM_THRESHOLD, 1 << 30);  // as the renderer does: the software rasteriser's memory stays with it
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kWidth, kHeight);
  IDirect3DDevice9* device = nullptr;
  if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK) {
    std::fprintf(stderr, "bench_scene: no headless device\n");
    return 1;
  }
  GetDeviceStateCache()->SetDefaultStates(device);
  int triangles = 0;
  {
    sceneassets::ProductSceneView view(device);
    for (Object* o : view.scene.FindObjects(".*")) {
      if (o->GetType() != 0) continue;
      GeomObject* g = static_cast<GeomObject*>(o);
      for (unsigned i = 0; i < g->GetNumMeshes(); ++i) triangles += static_cast<int>(g->GetMesh(i)->GetNumTriangles());
    }
    device->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(107, 112, 128));
    std::printf("scene: %d triangles in the packs, %dx%d, %d frames per camera\n", triangles, kWidth, kHeight, frames);
    double totalSeconds = 0;
    int totalFrames = 0;
    for (const auto& [group, camera] : view.FirstCameraOfEachGroup()) {
      view.Look(camera, static_cast<float>(kWidth) / kHeight);
      auto frame = [&] {
        device->BeginScene();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        view.Draw();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
      };
      frame();  // shaders and textures made on first use
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < frames; ++i) frame();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      totalSeconds += seconds;
      totalFrames += frames;
      std::printf("scene: %-18s %6.1f fps\n", camera->GetName().c_str(), frames / seconds);
    }
    std::printf("scene: all cameras      %6.1f fps\n", totalSeconds > 0 ? totalFrames / totalSeconds : 0.0);
  }
  GetVertexBufferManager()->OnLostDevice();
  GetIndexBufferManager()->OnLostDevice();
  GetDeviceStateCache()->SetDefaultStates(nullptr);
  device->Release();
  d3d->Release();
  return 0;
}
