// The app's server down: in place of WebKit's bare error the window shows a
// page of its own (the app is not answering, Retry, and the help page), and
// loads the app again by itself as soon as its server accepts connections.
// The load waits for that cheap check, and the checks back off, so a server
// that stays down never sees a loop of loads.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

#include "app/shell/servercheck.h"
#include "common/gobj.h"

namespace wv::shell {

class Window;

// The channel of the window's own page, there for pages only while that
// page shows: no other page can press its buttons.
inline constexpr const char* kOutageChannel = "wrenvaleOutage";

// Whether a failed top-level load of `failingUri` shows the window's own
// page: a load of the app that did not end by choice (stopped, replaced by
// another load, turned into a download, or refused by policy).
bool showsOutage(const char* origin, const char* failingUri, GQuark domain, int code);

// The wait before the `attempt`th check (from 0): 1, 2, 4 and 8 s, then
// every 10 s for as long as the server stays down.
int64_t outageRetryMs(int attempt);

class Outage {
 public:
  explicit Outage(Window& window) : window_(window) {}
  Outage(const Outage&) = delete;
  Outage& operator=(const Outage&) = delete;

  // The view's "load-failed": true when the window's own page took the
  // failed page's place.
  bool onLoadFailed(const char* failingUri, const GError* error);
  // A page was committed with this HTTP status: 0 for one that came from no
  // server (the window's own page is such).
  void onCommitted(unsigned status);
  // A top-level load is let go ahead. Called before it starts: a load away
  // from the window's own page closes its channel before any page that
  // follows can run a script.
  void onLoadAllowed();
  // "retry" or "help", from the window's own page.
  void onMessage(const std::string& text);

 private:
  static gboolean onTimer(gpointer self) noexcept;
  void waitAndCheck();
  void onChecked(const std::string& whyNot);
  void loadAgain();
  void listen(bool on);

  Window& window_;
  bool listening_ = false;
  bool loadingOwnPage_ = false;  // from the failed load until the window's own page is committed
  std::string failedUri_;        // the app's address that failed; empty while the app answers
  int attempt_ = 0;
  GSrc timer_;
  ServerCheck check_;
};

}  // namespace wv::shell
