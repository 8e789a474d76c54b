// The video adapter query over a sysfs tree of the test.
#include <gtest/gtest.h>

#include "DDraw/DDraw.h"
#include "Telemetry/VideoAdapter.h"
#include "common/TestSupport.h"

namespace {

// Builds card folders below a temporary root and points the platform layer at it, so the results
// do not depend on the machine's own hardware.
class VideoAdapterTest : public ::testing::Test {
 protected:
  // The root is process-wide state; it is put back after each test so that no test sees the cards
  // of the one before.
  void TearDown() override { Platform::SetSysfsRootForTests(""); }
  // A card of the given ids; vram 0 leaves out the driver's VRAM figure.
  static void Card(const std::string& root, int n, const char* vendor, const char* device, unsigned long long vram) {
    const std::string dev = root + "/class/drm/card" + std::to_string(n) + "/device/";
    // The ids end in a line break, as sysfs attributes do, so the reader has to cope with it.
    hmtest::WriteFile(dev + "vendor", std::string(vendor) + "\n");
    hmtest::WriteFile(dev + "device", std::string(device) + "\n");
    hmtest::WriteFile(dev + "subsystem_vendor", "0x1002\n");
    hmtest::WriteFile(dev + "subsystem_device", "0x0e3a\n");
    hmtest::WriteFile(dev + "revision", "0xc1\n");
    if (vram) hmtest::WriteFile(dev + "mem_info_vram_total", std::to_string(vram) + "\n");
  }
  static HMONITOR FirstMonitor() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }
};

TEST_F(VideoAdapterTest, TheCardsVramIsTheMonitorsVideoMemory) {
  const std::string root = hmtest::MakeTempDir("sys");
  // 512 << 20 is 536870912 bytes; the figure is written in bytes and expected back in bytes.
  Card(root, 0, "0x1002", "0x73bf", 512ull << 20);
  // A second card without a figure must not displace the first one's ids or memory.
  Card(root, 1, "0x8086", "0x3e92", 0);
  hmtest::WriteFile(root + "/class/drm/card0-HDMI-A-1/status", "connected\n");  // a connector, no card
  Platform::SetSysfsRootForTests(root);
  WCHAR id[512] = {0};
  ASSERT_EQ(GetMonitorDeviceId(FirstMonitor(), id), S_OK);
  // The ids lose their 0x and become upper case. SUBSYS joins device and vendor in that order:
  // 0x0e3a and 0x1002 give 0E3A1002.
  EXPECT_EQ(std::wstring(id), L"PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1");
  // Starts at a value no result has, so the check shows that the call wrote it.
  DWORD memory = 7;
  EXPECT_EQ(GetVideoMemoryViaWMI(FirstMonitor(), &memory), S_OK);
  EXPECT_EQ(memory, 512u << 20);
  // The rendering adapter's name is the GL renderer's.
  EXPECT_FALSE(GetVideoAdapterNameViaWMI(FirstMonitor()).empty());
}

TEST_F(VideoAdapterTest, ACardWithoutAFigureGivesZeroAndAFailure) {
  const std::string root = hmtest::MakeTempDir("sys");
  Card(root, 0, "0x8086", "0x3e92", 0);
  Platform::SetSysfsRootForTests(root);
  DWORD memory = 7;
  EXPECT_EQ(GetVideoMemoryViaWMI(FirstMonitor(), &memory), E_FAIL);
  // The failure must overwrite the 7 with 0, so a caller that ignores the result reads no stale
  // figure.
  EXPECT_EQ(memory, 0u);
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  DDSCAPS2 caps = {DDSCAPS_VIDEOMEMORY, 0, 0, 0};
  DWORD total = 0;
  // DirectDraw has to pass the missing figure on as an error, not as success with 0 bytes.
  EXPECT_EQ(dd->GetAvailableVidMem(&caps, &total, nullptr), DDERR_NODIRECTDRAWHW);
  dd->Release();
}

// Without a card the software renderer draws in system memory, and that is its figure.
TEST_F(VideoAdapterTest, WithoutACardTheSoftwareRenderersMemoryIsReported) {
  // The folder is empty, so there is no class/drm below it to find a card in.
  Platform::SetSysfsRootForTests(hmtest::MakeTempDir("empty"));
  DWORD memory = 0;
  EXPECT_EQ(GetVideoMemoryViaWMI(FirstMonitor(), &memory), S_OK);
  EXPECT_GT(memory, 16u << 20);
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  DDSCAPS2 caps = {DDSCAPS_VIDEOMEMORY, 0, 0, 0};
  DWORD total = 0;
  EXPECT_EQ(dd->GetAvailableVidMem(&caps, &total, nullptr), DD_OK);
  // Both interfaces must report the same figure.
  EXPECT_EQ(total, memory);
  dd->Release();
}

TEST_F(VideoAdapterTest, AMonitorNoDeviceShowsFailsWithZero) {
  DWORD memory = 7;
  // An invented handle, which stands for a monitor that is not there.
  EXPECT_EQ(GetVideoMemoryViaWMI(reinterpret_cast<HMONITOR>(0x5151), &memory), E_FAIL);
  EXPECT_EQ(memory, 0u);
  WCHAR id[512];
  EXPECT_EQ(GetMonitorDeviceId(reinterpret_cast<HMONITOR>(0x5151), id), E_FAIL);
}

}  // namespace
