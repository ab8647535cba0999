/*
 * Opens private connections to the session bus, blocking or asynchronously, spaces out reconnects,
 * and asks the bus daemon who owns a name. The callback given to connectSessionAsync must pass its
 * result to connectSessionFinish, since that result comes in two kinds which only the tag tells
 * apart. The name queries build a fresh daemon proxy per call and block until the answer, an
 * error, a cancel or the timeout.
 */
#include "common/bus/bus.h"

#include <algorithm>
#include <string>

#include "common/bus/daemon_iface.h"

namespace wv::bus {
namespace {

// The message bus flag makes GDBus say Hello while connecting, which gives the connection its
// unique name.
constexpr auto kFlags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
// Tags the result of a connection that failed for want of an address.
constexpr char kNoAddress = 0;
// The bus daemon answers at once; a bound all the same.
constexpr int kDaemonCallTimeoutMs = 5000;

// The bus daemon's own interface, asked without starting anything.
GObj<WvBusDBus> daemonProxy(GDBusConnection* conn, GCancellable* cancel, GError** error) {
  GObj<WvBusDBus> daemon(wv_bus_dbus_proxy_new_sync(
      conn,
      GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
                      G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
      "org.freedesktop.DBus", "/org/freedesktop/DBus", cancel, error));
  if (daemon) g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(daemon.get()), kDaemonCallTimeoutMs);
  return daemon;
}

}  // namespace

Result<GObj<GDBusConnection>> connectSession(GCancellable* cancel, const std::string& address) {
  GError* raw = nullptr;
  GStr found(address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &raw)
                             : g_strdup(address.c_str()));
  GObj<GDBusConnection> conn;
  // Runs only when an address was found, so `raw` is still null here and never holds two errors.
  if (found) conn.reset(g_dbus_connection_new_for_address_sync(found.get(), kFlags, nullptr, cancel, &raw));
  GErr err(raw);
  if (!conn) return fail(err ? err->message : "no session bus address");
  return conn;
}

void connectSessionAsync(GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
  // Finding the address reads the environment, or asks the X server once.
  GError* raw = nullptr;
  GStr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &raw));
  if (!address) {
    // The task takes over `raw`. Its callback runs from the main loop, not inside this call, so
    // callers see the same order as with a real connection attempt.
    g_task_report_error(nullptr, done, data, const_cast<char*>(&kNoAddress), raw);
    return;
  }
  g_dbus_connection_new_for_address(address.get(), kFlags, nullptr, cancel, done, data);
}

GObj<GDBusConnection> connectSessionFinish(GAsyncResult* result, GError** error) {
  // GDBus's own finish function can't read this task, so its error is moved out here.
  if (g_async_result_is_tagged(result, const_cast<char*>(&kNoAddress))) {
    g_task_propagate_pointer(G_TASK(result), error);
    return nullptr;
  }
  return GObj<GDBusConnection>(g_dbus_connection_new_for_address_finish(result, error));
}

std::chrono::milliseconds reconnectDelay(int failures) {
  constexpr std::chrono::milliseconds kFirst{250}, kLongest{10000};
  std::chrono::milliseconds delay = kFirst;
  // Doubles per failure: 0 gives 250 ms, 3 gives 2 s, 6 reaches 16 s and is cut to 10 s. Stopping
  // at the limit keeps a large count from overflowing.
  for (int i = 0; i < failures && delay < kLongest; ++i) delay *= 2;
  return std::min(delay, kLongest);
}

bool nameHasOwner(GDBusConnection* conn, const char* name, GCancellable* cancel) {
  GObj<WvBusDBus> daemon = daemonProxy(conn, cancel, nullptr);
  gboolean owned = FALSE;
  // False also covers a failed or cancelled call, not just a name without an owner.
  return daemon && wv_bus_dbus_call_name_has_owner_sync(daemon.get(), name, &owned, cancel, nullptr) && owned;
}

GStr nameOwner(GDBusConnection* conn, const char* name, GCancellable* cancel, GError** error) {
  GObj<WvBusDBus> daemon = daemonProxy(conn, cancel, error);
  gchar* owner = nullptr;
  // Skipped without a proxy, as `error` is then already set. A name nobody owns is an error reply
  // from the daemon, so it gives null with `error` set.
  if (daemon) wv_bus_dbus_call_get_name_owner_sync(daemon.get(), name, &owner, cancel, error);
  return GStr(owner);
}

}  // namespace wv::bus
