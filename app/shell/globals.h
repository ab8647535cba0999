// The window module's state, in one place. Every variable here belongs to the
// thread that runs wv_run: its handlers, timers and idle callbacks are the
// only code that reads or writes them, so they need no locks. Other threads
// reach the window only through the wv_*_async commands, which queue work
// onto that thread. Times are GLib microseconds.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/supervision.h"

namespace wv::shell {

// The launch values kept for the life of the process.
inline char* appOrigin = nullptr;  // never freed; null: no URL is the app's
inline int hasTray = 0;

inline WebKitWebView* webView = nullptr;
inline GtkWidget* mainWindow = nullptr;

// Monotonic time of the last use of the window (input, present, start-up).
inline gint64 lastInputUs = 0;

// Clocks at the previous supervision tick, for the wake test.
inline gint64 lastTickRealUs = 0;
inline gint64 lastTickMonoUs = 0;
// Monotonic time of a simulated wake (WV_TEST_WAKE_AT); 0 for none.
inline gint64 fakeWakeAtUs = 0;

// The answer probe sent to the page.
inline Probe probe;
// Ends of the page's process, for the back-off and the software switch.
inline PageEnds pageEnds;
// The pending delayed load of the page after its process kept ending; 0 for none.
inline guint pageLoadSource = 0;

// Wake recovery: a server check in flight, or its 10-second retry pending.
inline bool serverCheckRunning = false;
inline guint serverRetrySource = 0;

// Set at the first attempt to start an updated program; never cleared.
inline bool replaceStarted = false;

// The window's visible flag (a minimised window counts as visible).
inline bool windowVisible() { return mainWindow && gtk_widget_get_visible(mainWindow); }

}  // namespace wv::shell
