// Whether the app's server accepts a connection: a plain TCP connection to the
// origin's host and port, name lookup included, and nothing sent. Cheap
// enough to ask often, and it tells a server that is down from a page that
// fails, before the page is loaded again.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/gobj.h"

namespace wv::shell {

// The port the check connects to: the one the origin names, else 80 for
// http and 443 for https (and for an origin it cannot read).
uint16_t serverCheckPort(const char* origin);

class ServerCheck {
 public:
  // `done` gets an empty text when the server accepted the connection, else why not.
  using Done = std::function<void(const std::string& whyNot)>;

  ServerCheck() = default;
  ~ServerCheck() { g_cancellable_cancel(cancel_.get()); }
  ServerCheck(const ServerCheck&) = delete;
  ServerCheck& operator=(const ServerCheck&) = delete;

  // Starts a check of `origin`, giving up after 8 s; `done` runs on the
  // default main loop unless this goes first. False, and nothing started,
  // while a check is already running.
  bool start(const char* origin, Done done);
  bool running() const { return running_; }

 private:
  static void onConnected(GObject* client, GAsyncResult* result, gpointer self) noexcept;

  bool running_ = false;
  Done done_;
  GObj<GCancellable> cancel_{g_cancellable_new()};
};

}  // namespace wv::shell
