// The preview window without a display: its picture from the module's resources, its painting and
// its end.
#include <gtest/gtest.h>

#include "CPreviewWnd.h"

namespace {

LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

HWND MakeHost() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = "PreviewHost";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "PreviewHost", "host", WS_POPUP, 0, 0, 152, 112, nullptr, nullptr, nullptr, nullptr);
}

TEST(PreviewWindow, ItsPictureIsTheModulesOwnAndItEndsTheLoopWhenDestroyed) {
  HWND host = MakeHost();
  ASSERT_NE(host, nullptr);
  CPreviewWnd preview;
  RECT rc{0, 0, 152, 112};
  ASSERT_NE(preview.Create(host, rc), nullptr);
  EXPECT_EQ(GetParent(preview.Window()), host);
  EXPECT_TRUE(preview.LoadPicture(GetModuleHandleA(nullptr)));
  // A module handle that is not this program's has no such resource: no picture, still a window.
  EXPECT_FALSE(preview.LoadPicture(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234))));
  UpdateWindow(preview.Window());
  // The host closing its window destroys the preview, which ends the message loop with 0.
  DestroyWindow(host);
  EXPECT_FALSE(IsWindow(preview.Window()));
  MSG m;
  int got = -1;
  while ((got = GetMessageA(&m, nullptr, 0, 0)) > 0) DispatchMessageA(&m);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 0u);
}

TEST(PreviewWindow, AParentThatIsNoWindowGetsNone) {
  CPreviewWnd preview;
  RECT rc{};
  EXPECT_EQ(preview.Create(reinterpret_cast<HWND>(static_cast<uintptr_t>(12345)), rc), nullptr);
  EXPECT_EQ(preview.Create(nullptr, rc), nullptr);
}

}  // namespace
