// The window module's entry points. wv_run builds the Window and runs the
// loop; the *_async commands reach it from other threads by queueing work
// onto that loop.
#include "app/shell/shell.h"

#include <gtk/gtk.h>

#include "app/shell/signals.h"
#include "app/shell/window.h"
#include "common/gobj.h"
#include "common/log.h"

#define WV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What the entry points share, as the C interface has no handle to carry it.
struct Module {
  // May come from any thread, and before the window exists.
  wv::shell::StartupId startupId;
  // The window wv_run runs, null outside it; read and written only on the
  // loop's thread, so queued work that runs after wv_run finds nothing.
  wv::shell::Window* window = nullptr;
};

Module& module() {
  static Module instance;
  return instance;
}

gboolean navigateIdle(gpointer data) noexcept {
  wv::GStr url(static_cast<char*>(data));
  if (wv::shell::Window* window = module().window) window->navigate(url.get());
  return G_SOURCE_REMOVE;
}

gboolean presentIdle(gpointer) noexcept {
  if (wv::shell::Window* window = module().window) window->present();
  return G_SOURCE_REMOVE;
}

gboolean quitIdle(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

WV_EXPORT void wv_run(const char* loadUrl, const char* origin, const char* dataDir, const char* cacheDir,
                      const char* hubVersion, int lbPort, const char* lbHash, int hasTray, int startHidden,
                      const char* deviceId) {
  // The module has its own copy of the log helper, which the program's
  // prefix does not reach.
  wv::setLogPrefix("wrenvale-app: ");
  g_set_prgname("com.wrenvale.Desktop");
  gtk_init(nullptr, nullptr);
  // Before the window, so that a stop during its building ends the loop at
  // its first turn rather than the process.
  const wv::shell::QuitOnStopSignals stopSignals;
  wv::shell::Window window({.loadUrl = loadUrl,
                            .origin = origin,
                            .dataDir = dataDir,
                            .cacheDir = cacheDir,
                            .hubVersion = hubVersion,
                            .lbPort = lbPort,
                            .lbHash = lbHash,
                            .hasTray = hasTray != 0,
                            .startHidden = startHidden != 0,
                            .deviceId = deviceId},
                           module().startupId);
  module().window = &window;
  gtk_main();
  module().window = nullptr;
}

WV_EXPORT void wv_navigate_async(const char* url) { g_idle_add(navigateIdle, g_strdup(url)); }

WV_EXPORT void wv_present_async(void) { g_idle_add(presentIdle, nullptr); }

WV_EXPORT void wv_quit_async(void) { g_idle_add(quitIdle, nullptr); }

WV_EXPORT void wv_set_startup_id_async(const char* id) { module().startupId.set(id ? id : ""); }
