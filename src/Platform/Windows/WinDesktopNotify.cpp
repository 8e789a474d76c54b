// Tray balloons as desktop notifications: org.freedesktop.Notifications.Notify on the session bus,
// which shows them where a notification service runs (or the bus can start one), whether or not
// the tray shows balloons. Each is sent from a thread of its own on a connection of its own, so a
// slow or hung service holds no window's thread, and no shared connection outlives the call.
#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "Windows/WindowInternal.h"

namespace Platform {
namespace win {
namespace {

// Notifications on their way, so that a process that ends now waits for them a moment.
std::mutex g_sendingMu;
std::condition_variable g_sendingCv;
int g_sending = 0;

// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the user's bus socket. Empty when
// there is none (GIO would otherwise try to launch a bus for the X display).
std::string SessionBusAddress() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return a;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  const std::string path = std::string(runtime) + "/bus";
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
  return "unix:path=" + path;
}

void Send(const std::string& address, const std::string& title, const std::string& text, int timeoutMs) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  // The body may hold markup for services that read it: the text is shown as it is.
  gchar* body = g_markup_escape_text(text.c_str(), -1);
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", title.c_str(), 0u, "dialog-information", title.c_str(), body, &actions, &hints,
                    timeoutMs),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_free(body);
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

void SendAndCount(const std::string& address, const std::string& title, const std::string& text, int timeoutMs) {
  Send(address, title, text, timeoutMs);
  std::lock_guard<std::mutex> lk(g_sendingMu);
  --g_sending;
  g_sendingCv.notify_all();
}

}  // namespace

void SendDesktopNotification(const std::string& title, const std::string& text, UINT timeoutMs) {
  const std::string address = SessionBusAddress();
  if (address.empty() || text.empty()) return;
  const int timeout = timeoutMs > 0 && timeoutMs < 600000 ? static_cast<int>(timeoutMs) : -1;
  {
    std::lock_guard<std::mutex> lk(g_sendingMu);
    ++g_sending;
  }
  std::thread(SendAndCount, address, title, text, timeout).detach();
}

void WaitDesktopNotifications(DWORD limitMs) {
  std::unique_lock<std::mutex> lk(g_sendingMu);
  g_sendingCv.wait_for(lk, std::chrono::milliseconds(limitMs), [] { return g_sending == 0; });
}

}  // namespace win
}  // namespace Platform
