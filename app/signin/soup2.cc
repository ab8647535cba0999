// libsoup 2.4's server and client (beside webkit2gtk-4.0).
#include <libsoup/soup.h>

#include <exception>
#include <memory>

#include "app/signin/soup.h"
#include "app/signin/soupversion.h"

namespace wv::app {
namespace {

HttpRequest plainRequest(SoupMessage* msg, const char* path) {
  HttpRequest r;
  r.method = msg->method;
  r.path = path;
  r.headers = soupHeaderList(msg->request_headers);
  if (const char* query = soup_uri_get_query(soup_message_get_uri(msg))) r.params = queryParams(query);
  if (soup_message_body_get_accumulate(msg->request_body)) {
    std::unique_ptr<SoupBuffer, decltype(&soup_buffer_free)> body(
        soup_message_body_flatten(msg->request_body), soup_buffer_free);
    r.body.assign(body->data, body->length);
  }
  return r;
}

void fill(SoupMessage* msg, const HttpAnswer& answer) {
  soup_message_set_status(msg, guint(answer.status));
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(msg->response_headers, name.c_str(), value.c_str());
  if (!answer.body.empty())
    soup_message_set_response(msg, answer.contentType.c_str(), SOUP_MEMORY_COPY, answer.body.data(),
                              answer.body.size());
}

void gotChunk(SoupMessage*, SoupBuffer* chunk, gpointer watch) noexcept {
  static_cast<SoupBodyWatch*>(watch)->chunk(chunk->length);
}

void requestStarted(SoupServer*, SoupMessage* msg, SoupClientContext*, gpointer handlers) noexcept {
  const auto& h = *static_cast<const SoupHandlers*>(handlers);
  if (!h.started) return;
  auto watch = h.started();
  if (!watch) return;
  soup_message_body_set_accumulate(msg->request_body, FALSE);
  soupWatchBody(msg, *watch);
}

void serve(SoupServer*, SoupMessage* msg, const char* path, GHashTable*, SoupClientContext*,
           gpointer handlers) noexcept {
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

int uriPort(gpointer uri) { return int(soup_uri_get_port(static_cast<SoupURI*>(uri))); }
const GDestroyNotify kUriFree = reinterpret_cast<GDestroyNotify>(soup_uri_free);

}  // namespace soupversion

Result<SoupReply> soupGet(const std::string& url) {
  GObj<SoupSession> session(soup_session_new());
  GObj<SoupMessage> msg(soup_message_new("GET", url.c_str()));
  if (!msg) return fail("not a URL: " + url);
  soup_message_set_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupReply reply;
  reply.status = int(soup_session_send_message(session.get(), msg.get()));
  // libsoup 2.4 gives a failure to connect or read as a status below 100.
  if (SOUP_STATUS_IS_TRANSPORT_ERROR(reply.status)) return fail(soup_status_get_phrase(guint(reply.status)));
  reply.headers = soupHeaderList(msg->response_headers);
  reply.body.assign(msg->response_body->data, std::size_t(msg->response_body->length));
  return reply;
}

}  // namespace wv::app
