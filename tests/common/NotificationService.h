// A private session bus (dbus-daemon on a socket of the test's folder) and a stand-in desktop
// notification service on it, which records what it is sent.
#pragma once

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TestSupport.h"

namespace hmtest {

// org.freedesktop.Notifications on its own thread and main context: records each Notify.
class StandInNotifications {
 public:
  // Holds copies of the strings, since the message they came from is gone once the call has been
  // answered.
  struct Note {
    std::string app, icon, summary, body;
    int timeout;
  };
  explicit StandInNotifications(const std::string& address) : thread_([this, address] { Run(address); }) {
    // Blocks until Run has tried to take the name, so a test can send as soon as the constructor
    // returns. A failed connection also sets started_ and ends the wait early; Owned() tells the
    // two apart.
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return started_; });
  }
  ~StandInNotifications() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      // loop_ is null until Run has published it and again once the loop has ended, hence the
      // test.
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
    // Returns all notes so far, even when fewer than n came: Wait(2) after a single Notify gives
    // one note when the time is up. The copy is made under the lock, as Call may be adding
    // another.
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(limitMs), [&] { return notes_.size() >= n; });
    return notes_;
  }

 private:
  static void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                   GDBusMethodInvocation* call, gpointer self) {
    auto* me = static_cast<StandInNotifications*>(self);
    // kXml declares one other method, GetServerInformation, and this fixed reply has its four
    // strings.
    if (g_strcmp0(method, "Notify") != 0) {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
      return;
    }
    const gchar *app, *icon, *summary, *body;
    guint replaces;
    gint timeout;
    // The & forms borrow the strings from args instead of allocating them. The null pointers skip
    // the actions and hints, which are not recorded.
    g_variant_get(args, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, &timeout);
    {
      std::lock_guard<std::mutex> lk(me->mu_);
      me->notes_.push_back({app, icon, summary, body, timeout});
    }
    me->cv_.notify_all();
    // The count serves as the notification's id, so the first Notify gets 1 and the second 2. The
    // id to replace is ignored: a replacement is recorded as one more note.
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", static_cast<guint>(me->notes_.size())));
  }

  void Run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers an object's calls in the context that was the thread's default at
    // registration. This must come first, or Call would not run in the loop below.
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
      // Registered before the name is requested, so that a client which sees the name owned also
      // finds the object behind it.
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
        // With any other reply, or none within 5 s, owned stays false, but the loop runs all the
        // same until the destructor ends it.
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
      // Cleared under the lock before the unref, so that the destructor can't quit a loop that has
      // been freed.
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
  // Declared last because members are built in this order: Run uses the mutex, the condition and
  // the flags as soon as the thread starts.
  std::thread thread_;
};

// A private session bus: dbus-daemon listening on a socket of the test's folder.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string dir = hmtest::MakeTempDir("bus");
    const std::string socket = dir + "/bus";
    address_ = "unix:path=" + socket;
    // Without the daemon the object is still valid, with Running() false and no child to stop, so
    // a test can skip itself.
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    // With --nofork the daemon stays the process that was started, so the Pid that the destructor
    // signals is the right one.
    daemon_ = hmtest::SpawnProgram("/usr/bin/dbus-daemon", {"--session", "--nofork", "--address=" + address_});
    struct stat st;
    // The socket's appearance shows that the daemon is listening; 1000 looks 10 ms apart allow it
    // about 10 s.
    for (int i = 0; i < 1000 && stat(socket.c_str(), &st) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running_ = stat(socket.c_str(), &st) == 0;
  }
  ~PrivateBus() {
    if (daemon_.Pid() > 0) {
      // SIGTERM lets the daemon end in its own way; Wait then reaps it, which leaves the Child's
      // destructor nothing to kill.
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

}  // namespace hmtest
