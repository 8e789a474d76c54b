// The mix on a busy machine: while threads that never sleep fill every core the sound runs on (as
// the software rasteriser's drawing threads do), and a frame loop on the same core moves sounds,
// now and then losing its core for a fifth of a second inside a sound call (so the mixer waits
// for it), what OpenAL's wave-file back end records holds no gap.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <thread>
#include <vector>

#include "DSound/DSoundTestSeams.h"
#include "SoundFixtures.h"
#include "Sound/SoundObject.h"
#include "common/TestSupport.h"

using namespace soundtest;

namespace {

const int kRate = 44100;

// Confines the calling thread, and so every thread it starts from now on, to the first `cores`
// processors of its set; the set comes back at the end.
class OnCores {
 public:
  explicit OnCores(int cores) {
    sched_getaffinity(0, sizeof(m_old), &m_old);
    CPU_ZERO(&m_set);
    for (int c = 0; c < CPU_SETSIZE && CPU_COUNT(&m_set) < cores; ++c)
      if (CPU_ISSET(c, &m_old)) CPU_SET(c, &m_set);
    m_ok = sched_setaffinity(0, sizeof(m_set), &m_set) == 0;
  }
  ~OnCores() { sched_setaffinity(0, sizeof(m_old), &m_old); }
  bool Ok() const { return m_ok; }
  int Count() const { return CPU_COUNT(&m_set); }

 private:
  cpu_set_t m_old, m_set;
  bool m_ok = false;
};

// Threads that compute without pause until destroyed.
class BusyThreads {
 public:
  explicit BusyThreads(int n) {
    for (int i = 0; i < n; ++i)
      m_threads.emplace_back([this, i] {
        volatile double x = i + 1;
        while (!m_stop.load(std::memory_order_relaxed))
          for (int k = 0; k < 10000; ++k) x = std::sqrt(x * x + 1.0);
      });
  }
  ~BusyThreads() {
    m_stop = true;
    for (std::thread& t : m_threads) t.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

// Runs of at least `frames` silent frames (both channels within 200) between the first and the
// last sounding frame of the mix.
int Gaps(const Mix& mix, size_t frames, size_t* pLongest) {
  size_t first = 0, last = mix.Frames();
  while (first < last && std::abs(mix.samples[first * 2]) < 1000) ++first;
  while (last > first && std::abs(mix.samples[(last - 1) * 2]) < 1000) --last;
  int gaps = 0;
  size_t run = 0;
  *pLongest = 0;
  for (size_t i = first; i < last; ++i) {
    if (std::abs(mix.samples[i * 2]) <= 200 && std::abs(mix.samples[i * 2 + 1]) <= 200) {
      if (++run == frames) ++gaps;
      *pLongest = std::max(*pLongest, run);
    } else {
      run = 0;
    }
  }
  return gaps;
}

struct LoadCase {
  const char* name;
  bool normalPriority;  // the mixer is kept from raising its priority, as where the system refuses
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class MixUnderLoadTest : public ::testing::TestWithParam<LoadCase> {
 protected:
  void TearDown() override { Platform::DSoundTest::KeepMixerAtNormalPriority(false); }
};

// A looping tone and a 3D loop play for six seconds on one core that three busy threads and a
// frame loop share with the mixer and OpenAL's own thread; twice the frame loop holds the
// device for 200 ms. Silence of 2 ms or more inside the tone is a gap (a sine passes through
// zero in a few samples).
TEST_P(MixUnderLoadTest, NoGapWhileBusyThreadsFillTheCore) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer slows the mixer many times over: the real-time margins this measures do not hold";
#endif
  const LoadCase& c = GetParam();
  Platform::DSoundTest::KeepMixerAtNormalPriority(c.normalPriority);
  const std::string tone = hmtest::WriteFile(hmtest::Root() + "/load/tone.wav", WaveBytes(1, kRate, 16, Sine(1, kRate, 0.5, 441)));
  OnCores cores(1);
  ASSERT_TRUE(cores.Ok());
  Recording rec;
  ASSERT_TRUE(rec.Ok());
  const std::string priority = Platform::DSoundTest::MixerPriority();
  const unsigned underrunsBefore = Platform::DSoundTest::Underruns();
  {
    SoundObject flat, placed;
    ASSERT_EQ(flat.Create(0, tone.c_str(), 0, false, false), S_OK);
    ASSERT_EQ(placed.Create(0, tone.c_str(), 0, true, false), S_OK);
    placed.SetObjectProperties(5.0f);
    ASSERT_EQ(flat.PlayBuffer(true), S_OK);
    ASSERT_EQ(placed.PlayBuffer(true), S_OK);
    BusyThreads busy(3 * cores.Count());
    // The frame loop: 15 ms of drawing, then the frame's sound calls; at 2 s and 4 s a call
    // that keeps the device for 200 ms.
    const auto start = std::chrono::steady_clock::now(), end = start + std::chrono::seconds(6);
    int held = 0;
    for (int frame = 0; std::chrono::steady_clock::now() < end; ++frame) {
      if (std::chrono::steady_clock::now() > start + std::chrono::seconds(2 + 2 * held) && held < 2) {
        Platform::DSoundTest::HoldDeviceLock(200);
        ++held;
      }
      const auto drawn = std::chrono::steady_clock::now() + std::chrono::milliseconds(15);
      volatile double x = 1;
      while (std::chrono::steady_clock::now() < drawn) x = std::sqrt(x * x + 1.0);
      const float a = frame * 0.01f;
      placed.SetPosition(3 * std::cos(a), 3 * std::sin(a), 0);
      SoundObject::UpdateAll();
      EXPECT_TRUE(flat.IsPlaying());
    }
  }
  const unsigned underruns = Platform::DSoundTest::Underruns() - underrunsBefore;
  const Mix mix = rec.Stop();
  ASSERT_GT(mix.Frames(), static_cast<size_t>(kRate * 5));
  size_t longest = 0;
  const int gaps = Gaps(mix, kRate / 500, &longest);
  std::printf("mixer %s: %d gaps, the longest silence %.1f ms, %u sources ran dry\n", priority.c_str(), gaps,
              1000.0 * static_cast<double>(longest) / kRate, underruns);
  EXPECT_EQ(gaps, 0) << "the longest silence " << 1000.0 * static_cast<double>(longest) / kRate << " ms";
  EXPECT_EQ(underruns, 0u);
}

INSTANTIATE_TEST_SUITE_P(Mixer, MixUnderLoadTest,
                         ::testing::Values(LoadCase{"RaisedPriority", false}, LoadCase{"NormalPriority", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
