// Timers on the window's main loop, each owned by the object whose data its
// callback gets, so that one going away takes its timers with it.
#pragma once

#include <glib.h>

#include "common/gobj.h"

namespace wv::shell {

// Attaches `timer` (a g_timeout_source_new or _new_seconds) to the default
// main context, the one the window's loop runs, calling fn(data) when it fires.
inline GSrc attachTimer(GSource* timer, GSourceFunc fn, gpointer data) {
  GSrc owned(timer);
  g_source_set_callback(owned.get(), fn, data, nullptr);
  g_source_attach(owned.get(), nullptr);
  return owned;
}

}  // namespace wv::shell
