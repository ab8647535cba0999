// A private session-bus connection kept up on one thread's main context: it
// connects, and whenever the bus cannot be reached or goes away it tries
// again after reconnectDelay, until closed. Everything runs on that context's
// thread, including the handlers.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/gobj.h"

namespace wv::bus {

class SessionLink {
 public:
  struct Handlers {
    // A new connection: the first, or one after the bus came back
    // (`afterLoss`: an earlier one went away).
    std::function<void(GDBusConnection* conn, bool afterLoss)> up;
    // The connection went away; a new one is being tried for.
    std::function<void(const std::string& why)> down;
    // The bus could not be reached at the start (said once, not at every try).
    std::function<void(const std::string& why)> unreachable;
  };

  // `cancel` ends a connection attempt under way; `context` runs the retries.
  SessionLink(GMainContext* context, GCancellable* cancel, Handlers handlers);
  ~SessionLink() { close(); }
  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;

  // The first try.
  void connect();
  // Flushes what was sent and closes the connection; no retry follows.
  // Idempotent.
  void close();
  // The current connection, or nullptr between connections.
  GDBusConnection* connection() const { return conn_.get(); }

 private:
  void retryAfter(std::chrono::milliseconds delay);
  void lose(const std::string& why);
  void forget();

  GMainContext* context_;
  GCancellable* cancel_;
  Handlers handlers_;
  GObj<GDBusConnection> conn_;
  gulong closedId_ = 0;
  GSrc retry_;
  int failures_ = 0;
  bool lost_ = false;
};

}  // namespace wv::bus
