/*
 * Each stop signal becomes a GLib source on the main loop, so its callback may log and quit GTK,
 * which a raw signal handler may not.
 */
#include "app/shell/signals.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstring>

#include "common/log.h"

namespace wv::shell {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

gboolean onStopSignal(gpointer data) noexcept {
  logLine(std::string("ending on SIG") + sigabbrev_np(GPOINTER_TO_INT(data)));
  gtk_main_quit();
  // Stays attached: a repeated signal must not regain its default action.
  return G_SOURCE_CONTINUE;
}

}  // namespace

QuitOnStopSignals::QuitOnStopSignals() {
  for (int sig : kStopSignals) {
    GSrc& source = sources_.emplace_back(g_unix_signal_source_new(sig));
    g_source_set_callback(source.get(), onStopSignal, GINT_TO_POINTER(sig), nullptr);
    g_source_attach(source.get(), nullptr);
  }
}

}  // namespace wv::shell
