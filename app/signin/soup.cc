// The parts of libsoup's server that read alike in libsoup 2.4 and 3.
#include "app/signin/soup.h"

#include "app/signin/soupversion.h"

namespace wv::app {
namespace {

void gotBody(gpointer, gpointer watch) noexcept { static_cast<SoupBodyWatch*>(watch)->done(); }

void forget(gpointer watch, GClosure*) noexcept { delete static_cast<SoupBodyWatch*>(watch); }

}  // namespace

NameValues soupHeaderList(SoupMessageHeaders* headers) {
  NameValues out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

void soupWatchBody(gpointer msg, const SoupBodyWatch& watch) {
  // Each signal owns a copy, ended with its connection.
  g_signal_connect_data(msg, "got-chunk", soupversion::kGotChunk, new SoupBodyWatch(watch), forget,
                        GConnectFlags(0));
  g_signal_connect_data(msg, "got-body", G_CALLBACK(gotBody), new SoupBodyWatch(watch), forget,
                        GConnectFlags(0));
}

void SoupServerEnd::operator()(SoupServer* server) const noexcept {
  if (!server) return;
  soup_server_disconnect(server);
  g_object_unref(server);
}

SoupServerPtr soupServer(const SoupHandlers& handlers) {
  SoupServerPtr server(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  auto* h = const_cast<SoupHandlers*>(&handlers);
  soup_server_add_handler(server.get(), nullptr, soupversion::kServe, h, nullptr);
  g_signal_connect(server.get(), "request-started", soupversion::kRequestStarted, h);
  return server;
}

bool soupAccept(SoupServer* server, GSocketConnection* connection) {
  GObj<GSocketAddress> local(g_socket_connection_get_local_address(connection, nullptr));
  GObj<GSocketAddress> remote(g_socket_connection_get_remote_address(connection, nullptr));
  return soup_server_accept_iostream(server, G_IO_STREAM(connection), local.get(), remote.get(), nullptr);
}

Result<int> soupListenLocal(SoupServer* server, int port) {
  GError* error = nullptr;
  if (!soup_server_listen_local(server, guint(port), SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
    return fail(GErr(error)->message);
  GSList* uris = soup_server_get_uris(server);
  port = uris ? soupversion::uriPort(uris->data) : 0;
  g_slist_free_full(uris, soupversion::kUriFree);
  if (port <= 0) return fail("no port");
  return port;
}

}  // namespace wv::app
