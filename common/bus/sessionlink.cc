/*
 * Keeps one bus connection going through a loop of connect, loss and timed retry. connect either
 * reports the new connection through `up` or sets a timer that calls it again; the connection's
 * "closed" signal leads to lose, which reports `down` and sets the same timer. failures_ sets the
 * delay and starts over at each success, while lost_ tells a reconnection from a first connection.
 */
#include "common/bus/sessionlink.h"

#include <utility>

#include "common/bus/bus.h"
#include "common/timer.h"

namespace wv::bus {

SessionLink::SessionLink(GMainContext* context, GCancellable* cancel, Handlers handlers)
    : context_(context), cancel_(cancel), handlers_(std::move(handlers)) {}

void SessionLink::connect() {
  retry_.reset();
  auto conn = connectSession(cancel_);
  if (!conn) {
    if (g_cancellable_is_cancelled(cancel_)) return;
    if (failures_ == 0 && !lost_ && handlers_.unreachable) handlers_.unreachable(conn.error().message);
    // Counts after use: the first failure passes 0, the next 1.
    retryAfter(reconnectDelay(failures_++));
    return;
  }
  conn_ = std::move(*conn);
  closedId_ =
      g_signal_connect(conn_.get(), "closed",
                       G_CALLBACK(+[](GDBusConnection*, gboolean, GError* error, gpointer data) noexcept {
                         static_cast<SessionLink*>(data)->lose(error ? error->message : "closed");
                       }),
                       this);
  const bool afterLoss = std::exchange(lost_, false);
  failures_ = 0;
  if (handlers_.up) handlers_.up(conn_.get(), afterLoss);
}

void SessionLink::retryAfter(std::chrono::milliseconds delay) {
  retry_ = attachTimer(
      delay,
      [](gpointer data) noexcept -> gboolean {
        static_cast<SessionLink*>(data)->connect();
        return G_SOURCE_REMOVE;
      },
      this, context_);
}

void SessionLink::lose(const std::string& why) {
  // Dropped first, so connection() is already null when `down` runs.
  forget();
  if (handlers_.down) handlers_.down(why);
  lost_ = true;
  retryAfter(reconnectDelay(failures_++));
}

void SessionLink::forget() {
  if (conn_ && closedId_) g_signal_handler_disconnect(conn_.get(), std::exchange(closedId_, 0));
  conn_.reset();
}

void SessionLink::close() {
  retry_.reset();
  if (!conn_) return;
  // Keeps the connection alive past forget, which must come first: with the handler still
  // connected, closing would run lose and start a retry.
  GObj<GDBusConnection> conn(G_DBUS_CONNECTION(g_object_ref(conn_.get())));
  forget();
  if (g_dbus_connection_is_closed(conn.get())) return;
  // Closing does not flush: replies already handed to GDBus (such as the one
  // to a click that ends the program) must reach their peer first.
  g_dbus_connection_flush_sync(conn.get(), nullptr, nullptr);
  g_dbus_connection_close_sync(conn.get(), nullptr, nullptr);
}

}  // namespace wv::bus
