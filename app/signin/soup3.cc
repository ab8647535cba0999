// libsoup 3's server and client (beside webkit2gtk-4.1).
#include <libsoup/soup.h>

#include <exception>
#include <memory>

#include "app/signin/soup.h"

namespace wv::app {
namespace {

using Bytes = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;

NameValues headerList(SoupMessageHeaders* headers) {
  NameValues out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

std::string text(GBytes* bytes) {
  gsize len = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &len));
  return std::string(data ? data : "", len);
}

HttpRequest plainRequest(SoupServerMessage* msg, const char* path) {
  HttpRequest r;
  r.method = soup_server_message_get_method(msg);
  r.path = path;
  r.headers = headerList(soup_server_message_get_request_headers(msg));
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(msg))) r.params = queryParams(query);
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  if (soup_message_body_get_accumulate(body))
    r.body = text(Bytes(soup_message_body_flatten(body), g_bytes_unref).get());
  return r;
}

void fill(SoupServerMessage* msg, const HttpAnswer& answer) {
  soup_server_message_set_status(msg, guint(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!answer.body.empty())
    soup_server_message_set_response(msg, answer.contentType.c_str(), SOUP_MEMORY_COPY, answer.body.data(),
                                     answer.body.size());
}

void gotChunk(SoupServerMessage*, GBytes* chunk, gpointer watch) noexcept {
  static_cast<SoupBodyWatch*>(watch)->chunk(g_bytes_get_size(chunk));
}

void gotBody(SoupServerMessage*, gpointer watch) noexcept { static_cast<SoupBodyWatch*>(watch)->done(); }

void forget(gpointer watch, GClosure*) noexcept { delete static_cast<SoupBodyWatch*>(watch); }

void requestStarted(SoupServer*, SoupServerMessage* msg, gpointer handlers) noexcept {
  const auto& h = *static_cast<const SoupHandlers*>(handlers);
  if (!h.started) return;
  auto watch = h.started();
  if (!watch) return;
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  // Each signal owns a copy, ended with its connection.
  g_signal_connect_data(msg, "got-chunk", G_CALLBACK(gotChunk), new SoupBodyWatch(*watch), forget,
                        GConnectFlags(0));
  g_signal_connect_data(msg, "got-body", G_CALLBACK(gotBody), new SoupBodyWatch(std::move(*watch)), forget,
                        GConnectFlags(0));
}

void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer handlers) noexcept {
  try {
    fill(msg, static_cast<const SoupHandlers*>(handlers)->answer(plainRequest(msg, path)));
  } catch (const std::exception&) {
    fill(msg, {SOUP_STATUS_INTERNAL_SERVER_ERROR, {}, "", {}});
  }
}

}  // namespace

void SoupServerEnd::operator()(SoupServer* server) const noexcept {
  if (!server) return;
  soup_server_disconnect(server);
  g_object_unref(server);
}

SoupServerPtr soupServer(const SoupHandlers& handlers) {
  SoupServerPtr server(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  auto* h = const_cast<SoupHandlers*>(&handlers);
  soup_server_add_handler(server.get(), nullptr, serve, h, nullptr);
  g_signal_connect(server.get(), "request-started", G_CALLBACK(requestStarted), h);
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
  port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) return fail("no port");
  return port;
}

Result<SoupReply> soupGet(const std::string& url) {
  GObj<SoupSession> session(soup_session_new());
  GObj<SoupMessage> msg(soup_message_new("GET", url.c_str()));
  if (!msg) return fail("not a URL: " + url);
  soup_message_set_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  GError* error = nullptr;
  Bytes body(soup_session_send_and_read(session.get(), msg.get(), nullptr, &error), g_bytes_unref);
  if (!body) return fail(GErr(error)->message);
  SoupReply reply;
  reply.status = int(soup_message_get_status(msg.get()));
  reply.headers = headerList(soup_message_get_response_headers(msg.get()));
  reply.body = text(body.get());
  return reply;
}

}  // namespace wv::app
