// Tray balloons as desktop notifications, sent to a stand-in notification service on a private
// session bus: what it receives, and that a balloon is sent where no tray runs.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// org.freedesktop.Notifications on its own thread and main context: records each Notify.
class StandInNotifications {
 public:
  struct Note {
    std::string app, icon, summary, body;
    int timeout;
  };
  explicit StandInNotifications(const std::string& address) : thread_([this, address] { Run(address); }) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return started_; });
  }
  ~StandInNotifications() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (loop_) g_main_loop_quit(loop_);
      stopping_ = true;
    }
    thread_.join();
  }
  bool Owned() {
    std::lock_guard<std::mutex> lk(mu_);
    return owned_;
  }
  // The notes received within limitMs once there are n of them.
  std::vector<Note> Wait(size_t n, int limitMs = 10000) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(limitMs), [&] { return notes_.size() >= n; });
    return notes_;
  }

 private:
  static void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                   GDBusMethodInvocation* call, gpointer self) {
    auto* me = static_cast<StandInNotifications*>(self);
    if (g_strcmp0(method, "Notify") != 0) {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
      return;
    }
    const gchar *app, *icon, *summary, *body;
    guint replaces;
    gint timeout;
    g_variant_get(args, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, &timeout);
    {
      std::lock_guard<std::mutex> lk(me->mu_);
      me->notes_.push_back({app, icon, summary, body, timeout});
    }
    me->cv_.notify_all();
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", static_cast<guint>(me->notes_.size())));
  }

  void Run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool owned = false;
    if (bus) {
      static const char kXml[] =
          "<node><interface name='org.freedesktop.Notifications'>"
          "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
          "<arg type='u' direction='out'/></method>"
          "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
          "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
          "</interface></node>";
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {Call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        guint reply = 0;
        g_variant_get(r, "(u)", &reply);
        owned = reply == 1;  // the primary owner
        g_variant_unref(r);
      }
    }
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
      std::lock_guard<std::mutex> lk(mu_);
      owned_ = owned;
      started_ = true;
      loop_ = loop;
    }
    cv_.notify_all();
    if (!stopping_) g_main_loop_run(loop);
    {
      std::lock_guard<std::mutex> lk(mu_);
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false, owned_ = false, stopping_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<Note> notes_;
  std::thread thread_;
};

// A private session bus: dbus-daemon listening on a socket of the test's folder.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string dir = hmtest::MakeTempDir("bus");
    const std::string socket = dir + "/bus";
    address_ = "unix:path=" + socket;
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    daemon_ = hmtest::SpawnProgram("/usr/bin/dbus-daemon", {"--session", "--nofork", "--address=" + address_});
    struct stat st;
    for (int i = 0; i < 1000 && stat(socket.c_str(), &st) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running_ = stat(socket.c_str(), &st) == 0;
  }
  ~PrivateBus() {
    if (daemon_.Pid() > 0) {
      daemon_.Kill(SIGTERM);
      daemon_.Wait();
    }
  }
  bool Running() const { return running_; }
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  hmtest::Child daemon_;
  bool running_ = false;
};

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
  PrivateBus bus;
  if (!bus.Running()) GTEST_SKIP() << "no dbus-daemon here";
  StandInNotifications service(bus.Address());
  ASSERT_TRUE(service.Owned()) << "the stand-in owns org.freedesktop.Notifications";
  const std::string arrived = hmtest::MakeTempDir("notify") + "/arrived";
  unsetenv("DISPLAY");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  hmtest::Child child = hmtest::SpawnChild("notify_balloon", {"Stopped: <b>another</b> desktop & its icons", arrived});
  const std::vector<StandInNotifications::Note> notes = service.Wait(1);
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
