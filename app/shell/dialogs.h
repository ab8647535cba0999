// The page's script dialogs (alert, confirm, prompt, "leave this page?").
// WebKit shows each as a widget of its own inside the view and holds the
// page's script until the person answers, so a page with a dialog open
// cannot answer the supervision's probe and is not hung. WebKit reports when
// a dialog opens but not when it closes, and leaves its widget in place when
// the page's process ends; so the dialogs are followed by their widgets.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace wv::shell {

class PageDialogs {
 public:
  PageDialogs() = default;
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  // The view's "script-dialog": shows WebKit's own dialog and notes its
  // widget. Returns what WebKit's handler returns.
  bool show(WebKitWebView* view, WebKitScriptDialog* dialog);
  // Whether a dialog waits for the person.
  bool open() const { return !widgets_.empty(); }
  // Takes away every dialog: their page is gone, and an answer has no one
  // to go to.
  void dropAll();

 private:
  static void onDestroy(GtkWidget* widget, gpointer self) noexcept;

  std::vector<GtkWidget*> widgets_;  // WebKit's; each leaves the list when destroyed
};

}  // namespace wv::shell
