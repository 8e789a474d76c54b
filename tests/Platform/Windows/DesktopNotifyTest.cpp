// Tray balloons as desktop notifications, sent to a stand-in notification service on a private
// session bus: what it receives, and that a balloon is sent where no tray runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Windows/Windows.h"
#include "common/NotificationService.h"
#include "common/TestSupport.h"

namespace {

// Shows a balloon on a tray icon (headless: no tray shows it) and waits until told it arrived.
HM_CHILD(notify_balloon) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HmNotify";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "HmNotify", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = w;
  data.uID = 1;
  data.uFlags = NIF_TIP;
  std::snprintf(data.szTip, sizeof data.szTip, "Wallpaper");
  if (!Shell_NotifyIconA(NIM_ADD, &data)) return 10;
  data.uFlags = NIF_INFO;
  std::snprintf(data.szInfoTitle, sizeof data.szInfoTitle, "Hollowmere Wallpaper");
  std::snprintf(data.szInfo, sizeof data.szInfo, "%s", args[0].c_str());
  data.uTimeout = 3000;
  if (!Shell_NotifyIconA(NIM_MODIFY, &data)) return 11;
  // The notification goes from a thread of its own: the process stays until it has arrived.
  for (int i = 0; i < 1000 && hmtest::ReadFile(args[1]).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Shell_NotifyIconA(NIM_DELETE, &data);
  DestroyWindow(w);
  return 0;
}

TEST(DesktopNotify, ABalloonIsANotificationOfTheSessionsNotificationService) {
  hmtest::PrivateBus bus;
  if (!bus.Running()) GTEST_SKIP() << "no dbus-daemon here";
  hmtest::StandInNotifications service(bus.Address());
  ASSERT_TRUE(service.Owned()) << "the stand-in owns org.freedesktop.Notifications";
  const std::string arrived = hmtest::MakeTempDir("notify") + "/arrived";
  unsetenv("DISPLAY");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  hmtest::Child child = hmtest::SpawnChild("notify_balloon", {"Stopped: <b>another</b> desktop & its icons", arrived});
  const std::vector<hmtest::StandInNotifications::Note> notes = service.Wait(1);
  hmtest::WriteFile(arrived, "1");
  EXPECT_EQ(child.Wait(), 0);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_EQ(notes.size(), 1u) << "one notification, for the balloon (none for the icon's tip)";
  EXPECT_EQ(notes[0].app, "Hollowmere Wallpaper");
  EXPECT_EQ(notes[0].summary, "Hollowmere Wallpaper");
  // The text is shown as it is, not read as markup.
  EXPECT_EQ(notes[0].body, "Stopped: &lt;b&gt;another&lt;/b&gt; desktop &amp; its icons");
  EXPECT_EQ(notes[0].timeout, 3000);
}

}  // namespace
