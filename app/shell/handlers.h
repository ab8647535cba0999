// The module's handlers that wv_run connects, one group per concern; each
// runs on the thread that runs wv_run (see globals.h).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace wv::shell {

// supervision.cc: the 5-second tick and the page's process ending.
gboolean onTick(gpointer) noexcept;
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) noexcept;

// wake.cc: a wake found by the tick, and its recovery.
void handleWake();
// WV_TEST_WAKE_AT: the monotonic time of a simulated wake, 0 for none.
gint64 fakeWakeFromEnv(gint64 startMonoUs);

// replacement.cc: use of the window, and the program replaced on disk.
gboolean onUserInput(GtkWidget*, GdkEvent* event, gpointer) noexcept;
// Starts the new program when the rule says so; returns when it did not.
void checkForReplacement();
bool programFileReplaced();
void replaceProgram(const char* reason);

// paste.cc: an image on the clipboard pasted as a file.
gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) noexcept;

}  // namespace wv::shell
