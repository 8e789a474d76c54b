// What the sound calls cost the main thread, with OpenAL on its null back end: the longest and
// the mean of each operation that a frame makes. Target: none above 1 ms (the decoding and the
// streaming run on their own threads).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "Sound/CMusicPlayer.h"
#include "Sound/COggStream.h"
#include "Sound/SoundDevice.h"
#include "Sound/SoundObject.h"

namespace {

void Measure(const char* name, int runs, const std::function<void()>& call,
             const std::function<void()>& between = [] {}) {
  double worst = 0, total = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst = std::max(worst, ms);
    total += ms;
    between();
  }
  std::printf("%-34s mean %8.4f ms  longest %8.4f ms%s\n", name, total / runs, worst, worst > 1.0 ? "  (over 1 ms)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <music.ogg>\n", argv[0]);
    return 2;
  }
  setenv("ALSOFT_DRIVERS", "null", 1);
  if (FAILED(InitDirectSound(nullptr))) return 1;
  {
    COggStream stream;
    if (!stream.Init() || !stream.Open(0, argv[1])) return 1;
    Measure("COggStream::Play", 50, [&] { stream.Play(false); });
    Measure("COggStream::Stop", 50, [&] { stream.Stop(); });
    stream.Play(true);
    Measure("ring SetVolume while streaming", 2000, [&] { stream.GetRing()->SetVolume(50); });
    CMusicPlayer player;
    player.AddTrack(argv[1], 0, 1, 0, 100);
    player.Play(false);
    Measure("CMusicPlayer::Update", 2000, [&] { player.Update(); },
            [] { std::this_thread::sleep_for(std::chrono::microseconds(500)); });
    Measure("SoundObject::UpdateAll", 2000, [] { SoundObject::UpdateAll(); });
  }
  ReleaseDirectSound();
  return 0;
}
