// A short note over the top of the page that goes by itself (how to leave
// full screen).
#pragma once

#include <gtk/gtk.h>

#include "common/gobj.h"

namespace wv::shell {

class Hint {
 public:
  explicit Hint(GtkOverlay* overlay);
  Hint(const Hint&) = delete;
  Hint& operator=(const Hint&) = delete;

  // Shows `text` for a few seconds.
  void show(const char* text);

 private:
  static gboolean onTimeout(gpointer self) noexcept;

  GtkWidget* label_;  // the overlay's
  GSrc timer_;
};

}  // namespace wv::shell
