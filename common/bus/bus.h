// The session bus on a connection of our own. GLib's shared connection ends
// the whole program when the bus goes away (exit-on-close), and is shared
// with every library in the process; a private one is closed and made anew
// by its owner, and a window outlives a bus that crashed.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "common/error.h"
#include "common/gobj.h"

namespace wv::bus {

// Connects to the session bus (or the bus at `address`, when given) and waits
// for it (a local socket: quick, or a failure). A cancelled call fails too.
Result<GObj<GDBusConnection>> connectSession(GCancellable* cancel, const std::string& address = "");

// The same without waiting: `done` runs on the calling thread's context, and
// connectSessionFinish takes its result.
void connectSessionAsync(GCancellable* cancel, GAsyncReadyCallback done, gpointer data);
GObj<GDBusConnection> connectSessionFinish(GAsyncResult* result, GError** error);

// The pause before the next try to reach the bus after `failures` failed
// ones: a quarter second, doubling, at most 10 s.
std::chrono::milliseconds reconnectDelay(int failures);

// Whether `name` has an owner on the bus; any failure counts as no.
bool nameHasOwner(GDBusConnection* conn, const char* name, GCancellable* cancel);

// The unique name of the connection that owns `name` now.
GStr nameOwner(GDBusConnection* conn, const char* name, GCancellable* cancel, GError** error);

// Whether an error is the one a cancelled call ends with.
inline bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace wv::bus
