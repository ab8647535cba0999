/*
 * Opens a connection to the origin's server, closes it at once and hands the outcome to a
 * callback, with running_ admitting one check at a time.
 */
#include "app/shell/servercheck.h"

#include <memory>
#include <string_view>

namespace wv::shell {

uint16_t serverCheckPort(const char* origin) {
  constexpr uint16_t kHttps = 443, kHttp = 80;
  GUri* raw = origin ? g_uri_parse(origin, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!raw) return kHttps;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(raw, g_uri_unref);
  // g_uri_get_port gives -1 when the address names no port, and the scheme then decides: http
  // gives 80, anything else 443.
  if (const int port = g_uri_get_port(uri.get()); port > 0) return uint16_t(port);
  return std::string_view(g_uri_get_scheme(uri.get())) == "http" ? kHttp : kHttps;
}

bool ServerCheck::start(const char* origin, Done done) {
  // A refused start drops its own callback and leaves the running check's in place.
  if (running_) return false;
  running_ = true;
  done_ = std::move(done);
  GObj<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), 8);
  // The running connection holds its own reference to the client.
  g_socket_client_connect_to_uri_async(client.get(), origin, serverCheckPort(origin), cancel_.get(),
                                       onConnected, this);
  return true;
}

void ServerCheck::onConnected(GObject* client, GAsyncResult* result, gpointer self) noexcept {
  GError* raw = nullptr;
  GObj<GSocketConnection> connection(
      g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, &raw));
  GErr error(raw);
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the owner is gone
  auto* check = static_cast<ServerCheck*>(self);
  // Cleared before done runs, or a start from inside it would be refused.
  check->running_ = false;
  if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  // Taken out first: what it runs may start the next check.
  Done done = std::move(check->done_);
  // An empty string means success, so a failure without a message still has to give some text.
  done(connection ? std::string() : std::string(error ? error->message : "?"));
}

}  // namespace wv::shell
