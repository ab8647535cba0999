// Timers owned by the object whose data their callback gets, so that one
// going away takes its timers with it.
#pragma once

#include <glib.h>

#include <chrono>

#include "common/gobj.h"

namespace wv {

// Attaches `timer` (a g_timeout_source_new or _new_seconds) to `context`
// (nullptr: the default one, which the window's loop runs), calling fn(data)
// when it fires.
inline GSrc attachTimer(GSource* timer, GSourceFunc fn, gpointer data, GMainContext* context = nullptr) {
  GSrc owned(timer);
  g_source_set_callback(owned.get(), fn, data, nullptr);
  g_source_attach(owned.get(), context);
  return owned;
}

// A timer that fires after `after`, rounded to whole milliseconds.
inline GSrc attachTimer(std::chrono::milliseconds after, GSourceFunc fn, gpointer data,
                        GMainContext* context = nullptr) {
  return attachTimer(g_timeout_source_new(guint(after.count())), fn, data, context);
}

}  // namespace wv
