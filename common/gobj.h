// Owning pointers for GLib and GObject values, so no path forgets an unref.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace wv {

struct GObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObj = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
using GStr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* e) const noexcept {
    if (e) g_error_free(e);
  }
};
using GErr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* v) const noexcept {
    if (v) g_variant_unref(v);
  }
};
using GVar = std::unique_ptr<GVariant, GVariantUnref>;

struct GMainContextUnref {
  void operator()(GMainContext* c) const noexcept {
    if (c) g_main_context_unref(c);
  }
};
using GContext = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GMainLoopUnref {
  void operator()(GMainLoop* l) const noexcept {
    if (l) g_main_loop_unref(l);
  }
};
using GLoop = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// A source that is also taken off its context when its owner lets go, so its
// callback can never run on freed data.
struct GSourceDestroy {
  void operator()(GSource* s) const noexcept {
    if (!s) return;
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using GSrc = std::unique_ptr<GSource, GSourceDestroy>;

}  // namespace wv
