// The product frame as the renderer runs it (testing mode's clock and seeds, every pass, the
// overlays and Present) at 1280 x 720 on the headless device: start to the first scene frame,
// each pass's share of a frame with the rasteriser finished at every pass's end, and the
// steady-state frame rate without those fences. It runs itself on every core and then on two
// (affinity and LP_NUM_THREADS=2), each time with a fresh runtime root and then once more over
// that root's caches (a second start).
// Usage: bench_frame [shots, default 8] [measured frames per shot, default 30]
//        bench_frame --pictures DIR [shots]: one picture per shot, for side-by-side looks.
//        bench_frame --alternate CHANGE [shots] [frame pairs per shot, default 20]: one change
//          switched off and on in alternating frames of one process (on every core), so that
//          its cost is a ratio that a busy machine's drift leaves alone. CHANGE: aa (nothing:
//          the check of the method), trim (the cut-out cards cut to their outline against
//          whole cards), leafmip (the leaves' nearest mip level against a blend of two),
//          flarequery (the flares' visibility read a frame later against waiting for it),
//          ground (the landscape's cells merged beyond the grounds against every cell),
//          msaa[:N] (the frame drawn into an N-sample target and depth buffer, 4 by default, and
//          resolved into the back buffer, against drawn into the back buffer itself),
//          hide:REGEX (the scene's objects whose names match hidden, against shown: what they cost).
//          With --pictures DIR, a second run: each shot's last frame with the change off (first
//          run) and on (second run), the frames before it alike. Each shot also gives the screens
//          the leaves pass writes (an occlusion query: what passes the alpha and depth tests).
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CHollowmere.h"
#include "D3D9/D3D9Test.h"
#include "Graphics/PassMarker.h"
#include "Graphics/Screenshot.h"
#include "LensFlaresSystem.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Material.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "TestSeams.h"
#include "Utils/FormatString.h"

namespace {

const int kWarmFrames = 10;  // per shot, before anything is timed: new state combinations compile

double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every thread of the process (the rasteriser's included).
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double LoadAverage() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : -1.0;
}

// The product scene with its loading steps timed.
class TimedHollowmere : public CHollowmere {
 public:
  using CHollowmere::CHollowmere;
  HRESULT LoadScene() override {
    const double t = WallNow();
    const HRESULT hr = CHollowmere::LoadScene();
    m_fLoadSeconds += WallNow() - t;
    return hr;
  }
  HRESULT InitSounds() override {
    const double t = WallNow();
    const HRESULT hr = CHollowmere::InitSounds();
    m_fSoundSeconds += WallNow() - t;
    return hr;
  }
  double m_fLoadSeconds = 0, m_fSoundSeconds = 0;
};

// Wall and CPU seconds per pass, summed over the frames timed with fences.
struct PassTimes {
  std::vector<std::string> order;
  std::map<std::string, double> wall, cpu;
  double lastWall = 0, lastCpu = 0;

  void Start() {
    lastWall = WallNow();
    lastCpu = CpuNow();
  }
  void Add(const std::string& pass) {
    const double w = WallNow(), c = CpuNow();
    if (!wall.count(pass)) order.push_back(pass);
    wall[pass] += w - lastWall;
    cpu[pass] += c - lastCpu;
    lastWall = w;
    lastCpu = c;
  }
  void Print(const char* title, int frames) const {
    double wallSum = 0, cpuSum = 0;
    for (const auto& p : order) {
      wallSum += wall.at(p);
      cpuSum += cpu.at(p);
    }
    std::printf("frame: %s (%d frame%s, rasteriser finished after every pass)\n", title, frames, frames == 1 ? "" : "s");
    std::printf("frame:   %-20s %9s %6s %9s %6s\n", "pass", "wall ms", "share", "CPU ms", "share");
    for (const auto& p : order)
      std::printf("frame:   %-20s %9.2f %5.1f%% %9.2f %5.1f%%\n", p.c_str(), 1000 * wall.at(p) / frames,
                  wallSum > 0 ? 100 * wall.at(p) / wallSum : 0.0, 1000 * cpu.at(p) / frames,
                  cpuSum > 0 ? 100 * cpu.at(p) / cpuSum : 0.0);
    std::printf("frame:   %-20s %9.2f %6s %9.2f\n", "whole frame", 1000 * wallSum / frames, "", 1000 * cpuSum / frames);
  }
};

// Runs the renderer's testing-mode frame in this process and prints its figures.
int RunChild(int cores, int shots, int frames, bool startupOnly, const std::string& pictures) {
  const double start = WallNow();
  if (cores > 0) {
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < cores; ++c)
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &chosen);
        ++n;
      }
    sched_setaffinity(0, sizeof(chosen), &chosen);
    setenv("LP_NUM_THREADS", FormatString("%d", cores).c_str(), 1);
  }
  Platform::PrepareRendererProcess();
  TimedHollowmere app("\"Hollowmere 3D Screensaver.exe\" /TESTINGMODE=1,0,0");
  const double created0 = WallNow();
  if (FAILED(app.Create(GetModuleHandleA(nullptr))) || !app.m_pd3dDevice) {
    std::printf("frame: the renderer could not start\n");
    return 1;
  }
  const double created = WallNow();
  IDirect3DDevice9* device = app.m_pd3dDevice;
  app.m_pGlobalTimer->SetSpeed(0.04f);  // testing mode's 25 frames a scene second

  PassTimes passes;
  bool fenced = false;
  SetPassListener([&](const char* pass) {
    if (!fenced) return;
    Platform::D3D9Test::FinishWork(device);
    passes.Add(pass);
  });
  // One frame as the renderer's loop makes it; with fences, each pass timed.
  auto frame = [&](bool withFences) {
    fenced = withFences;
    if (fenced) {
      Platform::D3D9Test::FinishWork(device);
      passes.Start();
    }
    if (FAILED(app.Render3DEnvironment())) return false;
    if (fenced) MarkPassEnd("overlays and fade");
    app.Present();
    if (fenced) MarkPassEnd("present");
    fenced = false;
    return app.LastFrameRendered();
  };

  const double first0 = WallNow();
  if (!frame(true)) {
    std::printf("frame: the first frame failed\n");
    return 1;
  }
  Platform::D3D9Test::FinishWork(device);
  const double first = WallNow();
  std::printf("frame: start to first scene frame %.2f s: process and settings %.2f, device and scene loading %.2f "
              "(scene packs and features %.2f, sounds %.2f), first frame %.2f\n",
              first - start, created0 - start, created - created0, app.m_fLoadSeconds, app.m_fSoundSeconds,
              first - first0);
  if (startupOnly) {
    passes.Print("first frame by pass", 1);
    SetPassListener(nullptr);
    app.Cleanup3DEnvironment();
    return 0;
  }
  passes = PassTimes();
  // The steady state is after the fade-in of the first three scene seconds.
  app.m_pGlobalTimer->SetTime(3.5f);

  double wallSum = 0, cpuSum = 0;
  int measured = 0, fencedFrames = 0;
  for (int shot = 0; shot < shots; ++shot) {
    // The next shot: the camera control chooses it on the next frame, as when a shot ends.
    if (shot > 0) app.m_CameraControl.m_ShotTimer.SetTime(app.m_CameraControl.m_fCycleTime + 1.0f);
    for (int i = 0; i < kWarmFrames; ++i) frame(false);
    Platform::D3D9Test::FinishWork(device);
    const double w0 = WallNow(), c0 = CpuNow();
    for (int i = 0; i < frames; ++i) frame(false);
    Platform::D3D9Test::FinishWork(device);
    const double w = WallNow() - w0, c = CpuNow() - c0;
    wallSum += w;
    cpuSum += c;
    measured += frames;
    const int withFences = std::max(1, frames / 3);
    for (int i = 0; i < withFences; ++i) frame(true);
    fencedFrames += withFences;
    Camera* camera = app.GetActiveCamera();
    const std::string name = camera ? camera->GetName() : std::string("(no camera)");
    std::printf("frame: shot %d %-18s %6.1f fps (%.1f ms wall, %.1f ms CPU a frame)\n", shot + 1, name.c_str(),
                frames / w, 1000 * w / frames, 1000 * c / frames);
    if (!pictures.empty()) {
      if (IDirect3DSurface9* copy = app.CopyBackBuffer()) {
        SavePicture(copy, FormatString("%s/shot%02d_%s.jpg", pictures.c_str(), shot + 1, name.c_str()).c_str());
        copy->Release();
      }
    }
  }
  passes.Print("per pass", fencedFrames);
  std::printf("frame: steady state %.1f fps (%.1f ms wall, %.1f ms CPU a frame, %d frames over %d shots, no fences)\n",
              measured / wallSum, 1000 * wallSum / measured, 1000 * cpuSum / measured, measured, shots);
  SetPassListener(nullptr);
  app.Cleanup3DEnvironment();
  return 0;
}

// Switches one change of the frame on or off (on: the frame as it is built now).
class Change {
 public:
  Change(TimedHollowmere* app, const std::string& name) : m_pApp(app), m_Name(name) {}
  bool Prepare() {
    if (m_Name == "aa" || m_Name == "flarequery" || m_Name == "leafmip") return true;
    if (m_Name.rfind("msaa", 0) == 0) return PrepareMultisampling();
    if (m_Name.rfind("hide:", 0) == 0) {
      for (Object* o : m_pApp->m_pMainScene->FindObjects(m_Name.substr(5)))
        if (o->GetType() == 0) m_Hidden.push_back(static_cast<GeomObject*>(o));
      for (GeomObject* pObject : m_Hidden) std::printf("frame: hides %s\n", pObject->Object::GetName().c_str());
      return !m_Hidden.empty();
    }
    if (m_Name != "trim" && m_Name != "ground") return false;
    // The same pack with whole cards and every ground cell, in a scene of its own on the same
    // device: its leaves' or its landscape's mesh buffers are swapped into the product's.
    m_Folder.SetPath(HM_WHOLE_PACK_DIR);
    Storage::GetMainStorage()->AddStorage(&m_Folder);
    m_pWhole = std::make_unique<Scene>(m_pApp->m_pd3dDevice);
    m_pWhole->ParsePack("Hollowmere_whole.SSS");
    m_pWhole->Load("Hollowmere_whole.SSS", nullptr);
    std::vector<GeomObject*> objects;
    if (m_Name == "ground") {
      if (GeomObject* pLand = m_pApp->m_pMainScene->GetGeomObject("Landscape01")) objects.push_back(pLand);
    } else {
      // The leaves pass's objects and the trimmed cards the scene draws itself (the far tree line).
      objects = LeavesObjects();
      for (Object* o : m_pApp->m_pMainScene->FindObjects(".*")) {
        GeomObject* pObject = o->GetType() == 0 ? static_cast<GeomObject*>(o) : nullptr;
        if (!pObject || std::find(objects.begin(), objects.end(), pObject) != objects.end()) continue;
        for (Mesh* pMesh : pObject->m_Meshes)
          if (pMesh->GetMaterial() && pMesh->GetMaterial()->GetName().rfind("Leaves_", 0) == 0) {
            objects.push_back(pObject);
            break;
          }
      }
    }
    for (GeomObject* pObject : objects) {
      GeomObject* pWhole = m_pWhole->GetGeomObject(pObject->Object::GetName());
      if (!pWhole || pWhole->GetNumMeshes() != pObject->GetNumMeshes()) continue;
      for (unsigned i = 0; i < pObject->GetNumMeshes(); ++i) m_Pairs.push_back({pObject->GetMesh(i), pWhole->GetMesh(i)});
    }
    return !m_Pairs.empty();
  }
  void Set(bool on) {
    if (m_pSamples) {
      IDirect3DDevice9* device = m_pApp->m_pd3dDevice;
      device->SetRenderTarget(0, on ? m_pSamples : m_pBack);
      device->SetDepthStencilSurface(on ? m_pSampleDepth : m_pDepth);
      m_bSampling = on;
    } else if (m_Name == "flarequery") {
      if (m_pApp->m_pLensFlares && !on) TestSeams::WaitForTheNextFlareAnswer(*m_pApp->m_pLensFlares);
    } else if (m_Name == "leafmip") {
      for (GeomObject* pObject : LeavesObjects())
        for (Mesh* pMesh : pObject->m_Meshes) {
          Technique* pTechnique = pMesh->GetMaterial() ? pMesh->GetMaterial()->m_Effect.GetSelectedTechnique() : nullptr;
          if (!pTechnique) continue;
          for (size_t p = 0; p < pTechnique->GetPassCount(); ++p)
            for (EffectPass::TStageState& state : pTechnique->GetPass(p).m_SamplerStates)
              if (state.m_dwState == D3DSAMP_MIPFILTER && state.m_dwStage < 2 && state.m_pVariable)
                state.m_pVariable->SetDWORD(on ? D3DTEXF_POINT : D3DTEXF_LINEAR);
        }
    } else if (!m_Hidden.empty()) {
      for (GeomObject* pObject : m_Hidden) pObject->SetVisible(!on, true);
    } else if (!m_Pairs.empty() && on != m_bSwapped) {
      for (auto& pair : m_Pairs) TestSeams::SwapMeshGeometry(*pair.first, *pair.second);
      m_bSwapped = on;
    }
  }
  // After a frame drawn multisampled: its resolve into the back buffer, as Present makes it of a
  // multisampled back buffer.
  void Resolve() {
    if (m_bSampling) m_pApp->m_pd3dDevice->StretchRect(m_pSamples, nullptr, m_pBack, nullptr, D3DTEXF_NONE);
  }
  ~Change() {
    Set(m_pSamples == nullptr);
    for (IDirect3DSurface9* s : {m_pSamples, m_pSampleDepth, m_pBack, m_pDepth})
      if (s) s->Release();
    if (m_pWhole) Storage::GetMainStorage()->RemoveStorage(&m_Folder);
  }

 private:
  bool PrepareMultisampling() {
    const int samples = m_Name.size() > 5 && m_Name[4] == ':' ? std::atoi(m_Name.c_str() + 5) : 4;
    IDirect3DDevice9* device = m_pApp->m_pd3dDevice;
    D3DSURFACE_DESC back, depth;
    if (samples < 2 || samples > 16 || FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_pBack)) ||
        FAILED(device->GetDepthStencilSurface(&m_pDepth)) || FAILED(m_pBack->GetDesc(&back)) ||
        FAILED(m_pDepth->GetDesc(&depth)))
      return false;
    const auto type = static_cast<D3DMULTISAMPLE_TYPE>(samples);
    if (FAILED(device->CreateRenderTarget(back.Width, back.Height, back.Format, type, 0, FALSE, &m_pSamples, nullptr)) ||
        FAILED(device->CreateDepthStencilSurface(back.Width, back.Height, depth.Format, type, 0, FALSE,
                                                 &m_pSampleDepth, nullptr))) {
      if (m_pSamples) m_pSamples->Release();
      m_pSamples = nullptr;
      return false;
    }
    std::printf("frame: %d samples\n", samples);
    return true;
  }

  std::vector<GeomObject*> LeavesObjects() const {
    std::vector<GeomObject*> objects;
    if (m_pApp->m_pLeafGroups)
      for (const TLeafGroup& group : m_pApp->m_pLeafGroups->m_Groups)
        objects.insert(objects.end(), group.m_Objects.begin(), group.m_Objects.end());
    return objects;
  }
  TimedHollowmere* m_pApp;
  std::string m_Name;
  Storage::CDiskStorage m_Folder;
  std::unique_ptr<Scene> m_pWhole;
  std::vector<std::pair<Mesh*, Mesh*>> m_Pairs;
  std::vector<GeomObject*> m_Hidden;
  bool m_bSwapped = true;  // the product's own geometry in its meshes
  IDirect3DSurface9* m_pSamples = nullptr;  // msaa: the multisampled target and depth buffer
  IDirect3DSurface9* m_pSampleDepth = nullptr;
  IDirect3DSurface9* m_pBack = nullptr;  // the device's own
  IDirect3DSurface9* m_pDepth = nullptr;
  bool m_bSampling = false;
};

// The change off and on in alternating frames (off-on, then on-off), each frame finished and
// timed alone; per shot and over all, the CPU and wall time with it on over those with it off.
// With a pictures folder, each shot's frame at one scene time with the change off and on.
int RunAlternate(const std::string& name, int shots, int pairs, const std::string& pictures, bool pictureOn) {
  Platform::PrepareRendererProcess();
  TimedHollowmere app("\"Hollowmere 3D Screensaver.exe\" /TESTINGMODE=1,0,0");
  if (FAILED(app.Create(GetModuleHandleA(nullptr))) || !app.m_pd3dDevice) {
    std::printf("frame: the renderer could not start\n");
    return 1;
  }
  IDirect3DDevice9* device = app.m_pd3dDevice;
  app.m_pGlobalTimer->SetSpeed(0.04f);
  Change* pResolving = nullptr;
  auto frame = [&]() {
    if (FAILED(app.Render3DEnvironment())) return false;
    if (pResolving) pResolving->Resolve();
    app.Present();
    return app.LastFrameRendered();
  };
  if (!frame()) {
    std::printf("frame: the first frame failed\n");
    return 1;
  }
  app.m_pGlobalTimer->SetTime(3.5f);
  auto pChange = std::make_unique<Change>(&app, name);
  Change& change = *pChange;
  if (!change.Prepare()) {
    std::printf("frame: unknown or unavailable change '%s' (aa, trim, leafmip, flarequery, ground, msaa[:N], hide:REGEX)\n",
                name.c_str());
    return 2;
  }
  pResolving = &change;
  std::printf("frame: alternating '%s' off and on, %d frame pairs a shot, load average %.1f\n", name.c_str(), pairs,
              LoadAverage());
  // The pixels the leaves pass writes (those that pass the alpha and depth tests), counted by an
  // occlusion query from the end of the pass before it to its own end.
  IDirect3DQuery9* pWritten = nullptr;
  if (FAILED(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &pWritten))) pWritten = nullptr;
  SetPassListener([&](const char* pass) {
    if (!pWritten) return;
    if (std::strcmp(pass, "water") == 0) pWritten->Issue(D3DISSUE_BEGIN);
    if (std::strcmp(pass, "leaves") == 0) pWritten->Issue(D3DISSUE_END);
  });
  auto written = [&]() -> double {
    DWORD pixels = 0;
    if (!pWritten) return 0;
    while (pWritten->GetData(&pixels, sizeof(pixels), D3DGETDATA_FLUSH) == S_FALSE) {
    }
    return pixels / (1280.0 * 720.0);
  };
  double cpu[2] = {0, 0}, wall[2] = {0, 0}, screens[2] = {0, 0};
  for (int shot = 0; shot < shots; ++shot) {
    if (shot > 0) app.m_CameraControl.m_ShotTimer.SetTime(app.m_CameraControl.m_fCycleTime + 1.0f);
    for (int i = 0; i < kWarmFrames; ++i) {
      change.Set(i % 2 != 0);
      frame();
    }
    double shotCpu[2] = {0, 0}, shotWall[2] = {0, 0}, shotScreens[2] = {0, 0};
    for (int p = 0; p < pairs; ++p)
      for (int k = 0; k < 2; ++k) {
        const int on = (p % 2) ^ k;
        change.Set(on != 0);
        Platform::D3D9Test::FinishWork(device);
        const double w0 = WallNow(), c0 = CpuNow();
        frame();
        Platform::D3D9Test::FinishWork(device);
        shotWall[on] += WallNow() - w0;
        shotCpu[on] += CpuNow() - c0;
        shotScreens[on] += written();
      }
    Camera* camera = app.GetActiveCamera();
    std::printf("frame: shot %d %-18s off %6.1f ms CPU %6.1f ms wall, on %6.1f ms CPU %6.1f ms wall: "
                "ratio CPU %.3f, wall %.3f; leaves write %.3f screens off, %.3f on\n",
                shot + 1, camera ? camera->GetName().c_str() : "(no camera)", 1000 * shotCpu[0] / pairs,
                1000 * shotWall[0] / pairs, 1000 * shotCpu[1] / pairs, 1000 * shotWall[1] / pairs,
                shotCpu[1] / shotCpu[0], shotWall[1] / shotWall[0], shotScreens[0] / pairs, shotScreens[1] / pairs);
    for (int k = 0; k < 2; ++k) cpu[k] += shotCpu[k], wall[k] += shotWall[k], screens[k] += shotScreens[k];
    if (!pictures.empty()) {
      // Two runs take the same frames but for this one: its picture with the change off in the
      // first, on in the second.
      change.Set(pictureOn);
      app.Render3DEnvironment();
      change.Resolve();
      IDirect3DSurface9* copy = app.CopyBackBuffer();  // before Present hands the buffer over
      app.Present();
      if (copy) {
        SavePicture(copy, FormatString("%s/shot%02d_%s_%s.jpg", pictures.c_str(), shot + 1,
                                       camera ? camera->GetName().c_str() : "none", pictureOn ? "on" : "off")
                              .c_str());
        copy->Release();
      }
    }
  }
  std::printf("frame: '%s' on over off, %d shots: CPU %.3f, wall %.3f (off %.1f ms CPU a frame, on %.1f); "
              "the leaves pass writes %.3f screens a frame off, %.3f on\n",
              name.c_str(), shots, cpu[1] / cpu[0], wall[1] / wall[0], 1000 * cpu[0] / (pairs * shots),
              1000 * cpu[1] / (pairs * shots), screens[0] / (pairs * shots), screens[1] / (pairs * shots));
  SetPassListener(nullptr);
  if (pWritten) pWritten->Release();
  pChange.reset();  // gives the leaves their own buffers back while the scene still stands
  app.Cleanup3DEnvironment();
  return 0;
}

// Runs a child and prints its report lines (the renderer's own output is left out).
void RunAndPrint(const std::string& command) {
  std::fflush(stdout);
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe))
    if (std::strncmp(line, "frame: ", 7) == 0) std::fputs(line + 7, stdout);
  if (pclose(pipe) != 0) std::printf("(the run failed: %s)\n", command.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--alternate-child" && args.size() >= 4)
    return RunAlternate(args[1], std::max(1, std::atoi(args[2].c_str())), std::max(1, std::atoi(args[3].c_str())),
                        args.size() > 5 ? args[4] : std::string(), args.size() > 5 && args[5] == "on");
  if (!args.empty() && args[0] == "--alternate") {
    std::string pictures;
    auto p = std::find(args.begin(), args.end(), "--pictures");
    if (p != args.end() && p + 1 != args.end()) {
      pictures = *(p + 1);
      setenv("HOLLOWMERE_PNG", "1", 1);
      args.erase(p, p + 2);
    }
    if (args.size() < 2) {
      std::printf("usage: bench_frame --alternate aa|trim|leafmip|flarequery|ground|msaa[:N]|hide:REGEX [shots] [frame pairs] [--pictures DIR]\n");
      return 2;
    }
    const int shots = args.size() > 2 ? std::max(1, std::atoi(args[2].c_str())) : 8;
    const int pairs = args.size() > 3 ? std::max(1, std::atoi(args[3].c_str())) : 20;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return 1;
    char root[] = "/tmp/bench_frame.XXXXXX";
    if (!mkdtemp(root)) return 1;
    std::printf("== alternating frames, all %ld cores, %dx%d ==\n", sysconf(_SC_NPROCESSORS_ONLN), 1280, 720);
    const std::string child = std::string("HOLLOWMERE_ROOT=") + root + " ALSOFT_DRIVERS=null '" + self +
                              "' --alternate-child '" + args[1] + "' " + std::to_string(shots) + " " +
                              std::to_string(pairs);
    if (pictures.empty()) {
      RunAndPrint(child);
    } else {
      RunAndPrint(child + " '" + pictures + "' off");
      RunAndPrint(child + " '" + pictures + "' on");
    }
    RunAndPrint(std::string("rm -rf '") + root + "'");
    return 0;
  }
  if (!args.empty() && args[0] == "--child") {
    // --child CORES SHOTS FRAMES [--startup-only] [--pictures DIR]
    if (args.size() < 4) return 2;
    const bool startupOnly = std::find(args.begin(), args.end(), "--startup-only") != args.end();
    std::string pictures;
    auto p = std::find(args.begin(), args.end(), "--pictures");
    if (p != args.end() && p + 1 != args.end()) pictures = *(p + 1);
    return RunChild(std::atoi(args[1].c_str()), std::max(1, std::atoi(args[2].c_str())),
                    std::max(1, std::atoi(args[3].c_str())), startupOnly, pictures);
  }
  std::string pictures;
  if (!args.empty() && args[0] == "--pictures" && args.size() >= 2) {
    pictures = args[1];
    setenv("HOLLOWMERE_PNG", "1", 1);  // a lossless copy beside each JPEG, for comparing pixels
    args.erase(args.begin(), args.begin() + 2);
  }
  const int shots = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 8;
  const int frames = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 30;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return 1;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  for (int run : {0, 2}) {
    if (!pictures.empty() && run != 0) break;
    char root[] = "/tmp/bench_frame.XXXXXX";
    if (!mkdtemp(root)) return 1;
    const std::string env = std::string("HOLLOWMERE_ROOT=") + root + " ALSOFT_DRIVERS=null ";
    std::printf("== %s, load average %.1f, %dx%d ==\n",
                run ? "2 cores (affinity, LP_NUM_THREADS=2)" : FormatString("all %ld cores", cores).c_str(),
                LoadAverage(), 1280, 720);
    std::printf("-- first start (empty runtime root) --\n");
    std::string child = env + "'" + std::string(self) + "' --child " + std::to_string(run) + " " + std::to_string(shots) + " " +
                        std::to_string(frames);
    if (!pictures.empty()) child += " --pictures '" + pictures + "'";
    RunAndPrint(child);
    if (pictures.empty()) {
      std::printf("-- second start (the root's caches from the first) --\n");
      RunAndPrint(env + "'" + std::string(self) + "' --child " + std::to_string(run) + " 1 1 --startup-only");
    }
    RunAndPrint(std::string("rm -rf '") + root + "'");
  }
  return 0;
}
