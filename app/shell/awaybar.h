// A slim bar over the page whenever the window shows something other than
// the app's own pages (a site a script moved the window to, a document of
// another kind): where the window is, and a way back to the app.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace wv::shell {

class Window;

// Whether the view at `uri` shows the bar: an address that is not the app's,
// once there is an app and an address (not the blank page before the first).
bool showsAwayBar(const char* origin, const char* uri);

// What the bar says for `uri`: its host where it has one.
std::string awayText(const char* uri);

class AwayBar {
 public:
  // The bar goes at the top of `layout`.
  AwayBar(Window& window, GtkBox* layout);
  ~AwayBar();
  AwayBar(const AwayBar&) = delete;
  AwayBar& operator=(const AwayBar&) = delete;

  // Back to the app: its page the person saw last, else its start.
  void backToApp();

 private:
  static void onUri(GObject* view, GParamSpec*, gpointer self) noexcept;
  static void onResponse(GtkInfoBar* bar, gint response, gpointer self) noexcept;
  void follow();

  Window& window_;
  GtkWidget* bar_;  // the layout's
  GtkWidget* label_;
};

}  // namespace wv::shell
