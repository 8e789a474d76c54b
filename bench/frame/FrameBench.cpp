// The product frame as the renderer runs it (testing mode's clock and seeds, every pass, the
// overlays and Present) at 1280 x 720 on the headless device: start to the first scene frame,
// each pass's share of a frame with the rasteriser finished at every pass's end, and the
// steady-state frame rate without those fences. It runs itself on every core and then on two
// (affinity and LP_NUM_THREADS=2), each time with a fresh runtime root and then once more over
// that root's caches (a second start).
// Usage: bench_frame [shots, default 8] [measured frames per shot, default 30]
//        bench_frame --pictures DIR [shots]: one picture per shot, for side-by-side looks.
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
#include <string>
#include <vector>

#include "CHollowmere.h"
#include "D3D9/D3D9Test.h"
#include "Graphics/PassMarker.h"
#include "Graphics/Screenshot.h"
#include "Scene/Camera.h"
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
