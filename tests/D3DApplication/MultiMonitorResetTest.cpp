// Multi-monitor mode through a lost device: after the reset every other monitor has its swap
// chain again and the shared depth surface is back; a failed re-creation ends the mode cleanly.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "D3D9/D3D9Present.h"
#include "D3D9/D3D9Test.h"
#include "Graphics/CDeviceStateCache.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"
#include "Windows/Windows.h"

namespace {

// Records the centre pixel of the last frame presented into each window.
class RecordingTarget : public Platform::D3D9PresentTarget {
 public:
  // A client rectangle starts at 0,0, so its right and bottom are the width and height. A window
  // that has no rectangle gives false and leaves both outputs unset.
  bool GetClientSize(HWND window, UINT* width, UINT* height) override {
    RECT rc;
    if (!GetClientRect(window, &rc)) return false;
    *width = static_cast<UINT>(rc.right);
    *height = static_cast<UINT>(rc.bottom);
    return true;
  }
  // Picks the pixel at half the height and half the width, four bytes per pixel, stored blue,
  // green, red. In a 160x100 frame that is row 50, byte 320 of the row; the bytes 0, 0, 255 there
  // become 0xFF0000.
  void PresentPixels(HWND window, const BYTE* pixels, UINT width, UINT height, UINT pitch, const RECT*) override {
    const BYTE* p = pixels + static_cast<size_t>(height / 2) * pitch + (width / 2) * 4;
    centre[window] = (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[1]) << 8) | p[0];
    // Indexing creates the entry at zero. A window that was never presented to therefore has no
    // entry at all, which the tests check with count().
    ++frames[window];
  }
  std::map<HWND, DWORD> centre;
  std::map<HWND, int> frames;
};

// The using declarations make these two base methods public here, so the fixture can build and
// drop the multi-monitor resources itself.
class MultiMonitorApplication : public CTestApplication {
 public:
  using CD3DApplication::CreateMultiMonitorDepth;
  using CD3DApplication::ReleaseMultiMonitorResources;
};

// Builds the two-monitor state by hand, since the tests need a second monitor on a machine that
// may have just one. Each test gets a fresh application, device and pair of windows.
class MultiMonitorReset : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the device exists, so no presented frame can miss the recorder.
    Platform::SetD3D9PresentTarget(&target);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "HmMultiMonitorReset";
    RegisterClassA(&wc);
    main = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr,
                           nullptr, nullptr);
    // Half the main window's size in both directions, and directly to its right. The different
    // size lets a test tell this window's swap chain from the main one.
    other = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 320, 0, 160, 100, nullptr, nullptr,
                            nullptr, nullptr);
    // A failed assertion here skips the test body, but TearDown still runs. That is why TearDown
    // checks the device and the Direct3D object for null.
    ASSERT_TRUE(main && other);

    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(app.m_pD3D, nullptr);
    ASSERT_EQ(app.EnumerateAdapters(), S_OK);
    app.EnumerateMonitors();
    // Entry 0 is the source of the copies below, so one real monitor has to be there.
    ASSERT_GE(app.m_dwNumMonitors, 1u);
    // A second adapter of the group, its monitor beside the first: headless there is one of each.
    app.m_Adapters[1] = app.m_Adapters[0];
    app.m_dwNumAdapters = 2;
    app.m_Monitors[1] = app.m_Monitors[0];
    // The copied entry would otherwise still name adapter 0 and the first monitor's window.
    app.m_Monitors[1].nAdapter = 1;
    app.m_Monitors[1].hWnd = other;
    app.m_Monitors[0].hWnd = main;
    app.m_dwNumMonitors = 2;
    app.m_hMainWindow = main;

    // What device creation leaves behind on the additional-swap-chain path.
    const D3DAdapterInfo& a = app.m_Adapters[0];
    const D3DModeInfo& mode = a.devices[a.dwCurrentDevice].modes[a.devices[a.dwCurrentDevice].dwCurrentMode];
    D3DPRESENT_PARAMETERS& pp = app.m_PresentParams;
    pp = D3DPRESENT_PARAMETERS{};
    pp.Windowed = TRUE;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // The device gets a depth buffer of its own next to the shared one. The failure test relies on
    // it being there when multi-monitor mode ends.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = mode.DepthStencilFormat;
    pp.hDeviceWindow = main;
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 200;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // Indexed by monitor, with the main one at 0. Swap chains are counted without the main
    // monitor, so chain 0 belongs to parameters 1.
    app.m_pPresentParams = new D3DPRESENT_PARAMETERS[2];
    app.m_pPresentParams[0] = pp;
    app.m_pPresentParams[1] = pp;
    app.m_pPresentParams[1].hDeviceWindow = other;
    app.m_pPresentParams[1].BackBufferWidth = 160;
    app.m_pPresentParams[1].BackBufferHeight = 100;
    // The second chain brings no depth buffer, as the shared surface serves both monitors.
    app.m_pPresentParams[1].EnableAutoDepthStencil = FALSE;
    ASSERT_EQ(app.m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, main, mode.dwBehavior, &pp, &app.m_pd3dDevice), D3D_OK);
    GetDeviceStateCache()->SetDefaultStates(app.m_pd3dDevice);
    ASSERT_EQ(app.m_pd3dDevice->CreateAdditionalSwapChain(&app.m_pPresentParams[1], &app.m_pSwapChains[0]), D3D_OK);
    app.m_nSwapChains = 1;
    app.m_bUsesAdditionalSwapChains = 1;
    app.m_uAdapterGroupSize = 2;
    app.m_bMultiMonitor = 1;
    app.m_pd3dDevice->GetDeviceCaps(&app.m_DeviceCaps);
    // Comes last, when the device, the second chain and the multi-monitor fields are all in place.
    ASSERT_EQ(app.CreateMultiMonitorDepth(), S_OK);
    ASSERT_NE(app.m_pMultiMonitorDepth, nullptr);
  }

  // Undoes SetUp in reverse: first what hangs on the device, then the device, then Direct3D and
  // the windows.
  void TearDown() override {
    if (app.m_pd3dDevice) {
      // Swap chains and surfaces hold references to their device, so they must go before the count
      // below can reach zero.
      app.ReleaseMultiMonitorResources();
      GetDeviceStateCache()->SetDefaultStates(nullptr);
      EXPECT_EQ(app.m_pd3dDevice->Release(), 0u) << "nothing of the device is left behind";
      app.m_pd3dDevice = nullptr;
    }
    if (app.m_pD3D) app.m_pD3D->Release();
    app.m_pD3D = nullptr;
    // The recorder is a member of the fixture and dies with it, so the platform must not keep its
    // address.
    Platform::SetD3D9PresentTarget(nullptr);
    DestroyWindow(other);
    DestroyWindow(main);
  }

  // Loses the device and runs frames until the frame has reset it.
  void LoseAndRecover() {
    // A failed assertion in this helper leaves just the helper, not the test that called it.
    Platform::D3D9Test::LoseDevice(app.m_pd3dDevice);
    ASSERT_EQ(app.Render3DEnvironment(), S_OK);  // lost: waits
    ASSERT_EQ(app.Render3DEnvironment(), S_OK);  // can be reset: resets
    ASSERT_EQ(app.m_pd3dDevice->TestCooperativeLevel(), D3D_OK);
  }

  // A red frame on the main monitor, copied to the others and presented.
  void PresentRedFrame() {
    app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0);
    app.Present();
  }

  // Members are destroyed in reverse order, so the recorder goes before the application. TearDown
  // has to finish with the device before that.
  MultiMonitorApplication app;
  RecordingTarget target;
  HWND main = nullptr, other = nullptr;
};

// The baseline: if the copy to the second window fails here, the failures after a reset say
// nothing about the reset.
TEST_F(MultiMonitorReset, BeforeTheLossBothMonitorsShowTheFrame) {
  PresentRedFrame();
  EXPECT_EQ(target.centre[main], 0xFF0000u);
  EXPECT_EQ(target.centre[other], 0xFF0000u);
}

TEST_F(MultiMonitorReset, AfterTheResetEveryMonitorHasItsSwapChainAndTheSharedDepthAgain) {
  LoseAndRecover();
  EXPECT_EQ(app.m_bMultiMonitor, 1);
  ASSERT_EQ(app.m_nSwapChains, 1);
  ASSERT_NE(app.m_pSwapChains[0], nullptr);
  D3DPRESENT_PARAMETERS chain{};
  ASSERT_EQ(app.m_pSwapChains[0]->GetPresentParameters(&chain), D3D_OK);
  // Window and size together show that the new chain was made from parameters 1 and not from the
  // main monitor's 320x200.
  EXPECT_EQ(chain.hDeviceWindow, other);
  EXPECT_EQ(chain.BackBufferWidth, 160u);
  EXPECT_EQ(chain.BackBufferHeight, 100u);
  ASSERT_NE(app.m_pMultiMonitorDepth, nullptr);
  IDirect3DSurface9* depth = nullptr;
  // The getter adds a reference. Without the Release below, the device's final count in TearDown
  // would not be zero.
  ASSERT_EQ(app.m_pd3dDevice->GetDepthStencilSurface(&depth), D3D_OK);
  EXPECT_EQ(depth, app.m_pMultiMonitorDepth) << "the shared depth surface is set again";
  depth->Release();

  // Forgets earlier frames, so the count of 1 below stands for this one red frame.
  target.frames.clear();
  PresentRedFrame();
  EXPECT_EQ(target.frames[other], 1) << "the other monitor renders again";
  EXPECT_EQ(target.centre[other], 0xFF0000u);
  EXPECT_EQ(target.centre[main], 0xFF0000u);
}

TEST_F(MultiMonitorReset, ASecondLossRecoversAsWellAsTheFirst) {
  LoseAndRecover();
  LoseAndRecover();
  // A recovery that appended a chain without dropping the old one would give 2 or 3 here.
  EXPECT_EQ(app.m_nSwapChains, 1) << "one chain per other monitor, never more";
  target.frames.clear();
  PresentRedFrame();
  EXPECT_EQ(target.frames[other], 1);
}

TEST_F(MultiMonitorReset, AFailedSwapChainEndsMultiMonitorModeAndOnlyTheMainMonitorRenders) {
  // The chain's parameters can no longer be met (full-screen chains need an adapter group).
  app.m_pPresentParams[1].Windowed = FALSE;
  // The log is shared by the tests, so the searches below start at this offset and ignore older
  // lines.
  const size_t from = g_Log.GetText().size();
  // The helper still asserts that the device is usable again: the reset itself succeeds although
  // the chain does not.
  LoseAndRecover();
  const std::string log = g_Log.GetText().substr(from);
  EXPECT_NE(log.find("ERROR: Failed to create additional swap chain\n"), std::string::npos) << log;
  EXPECT_EQ(app.m_bMultiMonitor, 0);
  EXPECT_EQ(app.m_nSwapChains, 0);
  EXPECT_EQ(app.m_pSwapChains[0], nullptr);
  EXPECT_EQ(app.m_pMultiMonitorDepth, nullptr);
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(app.m_pd3dDevice->GetDepthStencilSurface(&depth), D3D_OK) << "the device keeps its own depth buffer";
  ASSERT_NE(depth, nullptr);
  depth->Release();

  target.frames.clear();
  PresentRedFrame();
  EXPECT_EQ(target.frames[main], 1);
  // count() looks without inserting; operator[] would create the entry it is meant to rule out.
  EXPECT_EQ(target.frames.count(other), 0u);
  EXPECT_EQ(g_Log.GetText().find("GetSwapChain", from), std::string::npos) << "nothing tried the lost chain";
}

TEST_F(MultiMonitorReset, WhileTheChainsAreReleasedTheCopyToOtherMonitorsSkips) {
  // TearDown releases the same resources once more, so a second release has to be harmless.
  app.ReleaseMultiMonitorResources();
  const size_t from = g_Log.GetText().size();
  EXPECT_EQ(app.CopyToOtherMonitors(), S_OK);
  // An unchanged length means the skipped copy wrote no log line; any text added is printed with
  // the failure.
  EXPECT_EQ(g_Log.GetText().size(), from) << g_Log.GetText().substr(from);
  EXPECT_EQ(target.frames.count(other), 0u);
}

}  // namespace
