// libsoup 3's server and client (beside webkit2gtk-4.1).
#include <libsoup/soup.h>

#include <exception>
#include <memory>

#include "app/signin/soup.h"
#include "app/signin/soupversion.h"

namespace wv::app {
namespace {

using Bytes = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;

std::string text(GBytes* bytes) {
  gsize len = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &len));
  return std::string(data ? data : "", len);
}

HttpRequest plainRequest(SoupServerMessage* msg, const char* path) {
  HttpRequest r;
  r.method = soup_server_message_get_method(msg);
  r.path = path;
  r.headers = soupHeaderList(soup_server_message_get_request_headers(msg));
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

void requestStarted(SoupServer*, SoupServerMessage* msg, gpointer handlers) noexcept {
  const auto& h = *static_cast<const SoupHandlers*>(handlers);
  if (!h.started) return;
  auto watch = h.started();
  if (!watch) return;
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  soupWatchBody(msg, *watch);
}

void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer handlers) noexcept {
  try {
    fill(msg, static_cast<const SoupHandlers*>(handlers)->answer(plainRequest(msg, path)));
  } catch (const std::exception&) {
    fill(msg, {SOUP_STATUS_INTERNAL_SERVER_ERROR, {}, "", {}});
  }
}

}  // namespace

namespace soupversion {

const SoupServerCallback kServe = serve;
const GCallback kRequestStarted = G_CALLBACK(requestStarted);
const GCallback kGotChunk = G_CALLBACK(gotChunk);

int uriPort(gpointer uri) { return g_uri_get_port(static_cast<GUri*>(uri)); }
const GDestroyNotify kUriFree = reinterpret_cast<GDestroyNotify>(g_uri_unref);

}  // namespace soupversion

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
  reply.headers = soupHeaderList(soup_message_get_response_headers(msg.get()));
  reply.body = text(body.get());
  return reply;
}

}  // namespace wv::app
