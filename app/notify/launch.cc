#include "app/notify/launch.h"

#include <gio/gio.h>

#include "app/activation/token.h"
#include "common/gobj.h"

namespace wv::app {
namespace {

constexpr const char* kActivationTokenVar = "XDG_ACTIVATION_TOKEN";
constexpr const char* kStartupIdVar = "DESKTOP_STARTUP_ID";
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Long enough for a file manager that the bus starts for the call.
constexpr int kFileManagerLimitMs = 20'000;

}  // namespace

Result<void> openWithToken(const std::string& uri, const std::string& token) {
  GObj<GAppLaunchContext> context(g_app_launch_context_new());
  // A plain context makes no startup id of its own, so these stay as set;
  // without a token none is passed on, not even one this process was given.
  if (activationTokenOK(token)) {
    g_app_launch_context_setenv(context.get(), kActivationTokenVar, token.c_str());
    g_app_launch_context_setenv(context.get(), kStartupIdVar, token.c_str());
  } else {
    g_app_launch_context_unsetenv(context.get(), kActivationTokenVar);
    g_app_launch_context_unsetenv(context.get(), kStartupIdVar);
  }
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw)) {
    GErr error(raw);
    return fail(error->message);
  }
  return {};
}

Result<void> showInFolder(const std::string& path, const std::string& token) {
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  GStr folder(g_path_get_dirname(path.c_str()));
  GStr folderUri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (!uri || !folderUri) return fail("not an absolute path: " + path);
  GObj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) {
    // The bus going away must not end the program.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    const char* uris[] = {uri.get(), nullptr};
    GVar shown(g_dbus_connection_call_sync(
        bus.get(), kFileManager, kFileManagerPath, kFileManager, "ShowItems",
        g_variant_new("(^ass)", uris, activationTokenOK(token) ? token.c_str() : ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerLimitMs, nullptr, nullptr));
    if (shown) return {};
  }
  // No file manager on the bus, or it failed: the folder, plainly.
  return openWithToken(folderUri.get(), token);
}

}  // namespace wv::app
