// The window module's state and its one owner. wv_run creates the Window on
// its own stack and runs the loop; every handler, timer and idle callback of
// the module gets the Window (or the part of it that owns the timer) as its
// data and runs on that thread, so the state needs no locks. Other threads
// reach it only through the wv_*_async commands. Times are GLib microseconds.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/shell/appearance.h"
#include "app/shell/awaybar.h"
#include "app/shell/contextmenu.h"
#include "app/shell/dialogs.h"
#include "app/shell/downloads.h"
#include "app/shell/findbar.h"
#include "app/shell/hint.h"
#include "app/shell/keys.h"
#include "app/shell/outage.h"
#include "app/shell/selfcare.h"
#include "app/shell/startguard.h"
#include "app/shell/zoom.h"
#include "common/gobj.h"

namespace wv::shell {

// An activation token from the desktop for the window's next showing. It is
// set from any thread, also before the window exists, and taken on the loop.
class StartupId {
 public:
  void set(std::string id);
  std::string take();

 private:
  std::mutex lock_;
  std::string id_;
};

// The launch values, as wv_run gets them; the Window copies what it keeps.
struct Launch {
  const char* loadUrl = nullptr;
  const char* origin = nullptr;  // null: no URL is the app's
  const char* dataDir = nullptr;
  const char* cacheDir = nullptr;
  const char* hubVersion = nullptr;
  int lbPort = 0;
  const char* lbHash = nullptr;
  bool hasTray = false;
  bool startHidden = false;
  const char* deviceId = nullptr;
};

// One GTK window on the web app: the web view with its bridge, the window's
// own bars above it (away from the app, find) and its notes over it
// (downloads, full screen); the window's self-care beside it (supervision,
// wake, replacement, the app's outage, script dialogs), its zoom, keys,
// downloads and its light or dark look.
// Building it connects every handler with the Window as data, loads the page
// and shows the window (or realises it hidden); letting it go disconnects
// them, stops its timers and destroys the window.
class Window {
 public:
  Window(const Launch& launch, StartupId& startupId);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WebKitWebView* view() const { return view_.get(); }
  // The app's origin, or nullptr when no URL is the app's.
  const char* origin() const { return origin_ ? origin_->c_str() : nullptr; }
  bool hasTray() const { return hasTray_; }
  bool isAppUrl(const char* url) const;
  // The window's visible flag (a minimised window counts as visible).
  bool visible() const;

  // The commands other threads queue. navigate loads `url` when it is the
  // app's and shows the window; present shows it and counts as its use.
  void navigate(const char* url);
  void present();

  // Does what an everyday key (or mouse button) of the window stands for.
  void act(WindowKey key);
  // The page asked for full screen: the person learns how to leave.
  void pageFullscreen();
  // The window's full-screen state, as the desktop reports it.
  void noteFullscreen(bool on) { fullscreen_ = on; }

  SelfCare& selfCare() { return selfCare_; }
  PageDialogs& dialogs() { return dialogs_; }
  Outage& outage() { return outage_; }
  Downloads& downloads() { return *downloads_; }
  StartGuard& startGuard() { return startGuard_; }
  Zoom& zoom() { return *zoom_; }

 private:
  struct WidgetDestroy {
    void operator()(GtkWidget* w) const noexcept {
      gtk_widget_destroy(w);
      g_object_unref(w);
    }
  };

  void connectHandlers();
  void installBridge(const Launch& launch);
  void takeStartupId();
  void print();
  void toggleFullscreen();
  // Shows the window in front, maximised anew when it was hidden.
  void bringForward();

  std::optional<std::string> origin_;
  bool hasTray_;
  StartupId& startupId_;
  StartGuard startGuard_;
  // Declared before the parts below, so it goes after them: their timers and
  // async calls end while the view still exists.
  std::unique_ptr<GtkWidget, WidgetDestroy> window_;
  // Our own references: the window, when it closes, lets go of its view
  // before wv_run's loop returns, and the handlers are disconnected after.
  GObj<WebKitWebView> view_;
  GObj<WebKitUserContentManager> content_;
  PageDialogs dialogs_;
  std::optional<Downloads> downloads_;      // set once the view exists
  std::optional<ContextMenu> contextMenu_;  // after the downloads it saves with
  std::optional<AwayBar> awayBar_;
  std::optional<FindBar> findBar_;
  std::optional<Hint> hint_;
  GObj<WebKitPrintOperation> printing_;  // the last print, until the next
  bool fullscreen_ = false;
  SelfCare selfCare_;
  Outage outage_{*this};
  std::optional<Zoom> zoom_;  // set once the view exists
  Appearance appearance_;
};

}  // namespace wv::shell
