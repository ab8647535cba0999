#include "app/signin/httpserver.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>

#include "common/gobj.h"
#include "common/loopthread.h"
#include "common/text.h"
#include "common/timer.h"

namespace wv::app {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

// One form-encoded text ("+" a space, %XX a byte), with every byte kept;
// nothing when an escape is broken.
std::optional<std::string> formDecoded(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_uri_unescape_bytes(spaced.c_str(), gssize(spaced.size()), nullptr, nullptr), g_bytes_unref);
  if (!bytes) return std::nullopt;
  gsize len = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &len));
  return std::string(data ? data : "", len);
}

HttpRequest plainRequest(SoupMessage* msg, const char* path) {
  HttpRequest r;
  r.method = msg->method;
  r.path = path;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, msg->request_headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
  if (const char* query = soup_uri_get_query(soup_message_get_uri(msg))) r.params = queryParams(query);
  return r;
}

void fill(SoupMessage* msg, const HttpAnswer& answer) {
  soup_message_set_status(msg, guint(answer.status));
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(msg->response_headers, name.c_str(), value.c_str());
  if (!answer.body.empty())
    soup_message_set_response(msg, kPlainText, SOUP_MEMORY_COPY, answer.body.data(), answer.body.size());
  // One request per connection: none stays open, idle, after its answer.
  soup_message_headers_replace(msg->response_headers, "Connection", "close");
}

// The server and its connections, made, used and ended on the serving
// thread alone.
//
// The listening socket is accepted from by GIO's socket service rather than
// by the HTTP server itself, for two guarantees the server does not give:
// - Its only time-out is one on each single read, so a client that sends a
//   byte now and then would hold its connection for ever. Here each
//   connection has one deadline: the read limit from its start, then the
//   write limit from the end of its request; a connection still open then is
//   shut down.
// - It accepts every connection that comes. Here the service stops
//   accepting at the cap and starts again when one ends; connections beyond
//   it wait in the listen queue, not in this process.
// The server reads a request body into memory whole, and for as long as the
// bytes keep coming without giving the loop back; no route here takes a
// body, so bodies are dropped as they come and one longer than the cap cuts
// the connection. Headers the server caps itself.
class Listener {
 public:
  static Result<std::unique_ptr<Listener>> start(UniqueFd fd, const HttpLimits& limits, HttpRoute route);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  struct Connection {
    GSocket* socket;  // the server's; alive as long as this record (see gone)
    const HttpLimits* limits;
    GSrc deadline;
    std::size_t bodyBytes = 0;
  };
  using Watch = std::weak_ptr<Connection>;

  Listener(const HttpLimits& limits, HttpRoute route)
      : limits_(limits),
        route_(std::move(route)),
        server_(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr))),
        service_(g_socket_service_new()) {}

  static gboolean incoming(GSocketService* service, GSocketConnection* stream, GObject* source,
                           gpointer self) noexcept;
  static void requestStarted(SoupServer* server, SoupMessage* msg, SoupClientContext* client,
                             gpointer self) noexcept;
  static void gotChunk(SoupMessage* msg, SoupBuffer* chunk, gpointer watch) noexcept;
  static void gotBody(SoupMessage* msg, gpointer watch) noexcept;
  static void forget(gpointer watch, GClosure* closure) noexcept;
  static gboolean deadlinePassed(gpointer connection) noexcept;
  static void gone(gpointer self, GObject* socket) noexcept;
  static void serve(SoupServer* server, SoupMessage* msg, const char* path, GHashTable* query,
                    SoupClientContext* client, gpointer self) noexcept;

  static void cut(Connection& c) { g_socket_shutdown(c.socket, TRUE, TRUE, nullptr); }
  static void setDeadline(Connection& c, std::chrono::milliseconds after) {
    c.deadline = attachTimer(after, deadlinePassed, &c, g_main_context_get_thread_default());
  }

  HttpLimits limits_;
  HttpRoute route_;
  GObj<SoupServer> server_;
  GObj<GSocketService> service_;
  // Keyed by the socket, whose end (a weak reference) ends the record.
  std::unordered_map<GSocket*, std::shared_ptr<Connection>> open_;
  // The connection being handed to the server: its request starts at once.
  std::shared_ptr<Connection> accepting_;
};

Result<std::unique_ptr<Listener>> Listener::start(UniqueFd fd, const HttpLimits& limits, HttpRoute route) {
  std::unique_ptr<Listener> l(new Listener(limits, std::move(route)));
  GError* error = nullptr;
  GObj<GSocket> socket(g_socket_new_from_fd(fd.get(), &error));
  if (!socket) return fail("listen: " + std::string(GErr(error)->message));
  fd.release();

  soup_server_add_handler(l->server_.get(), nullptr, serve, l.get(), nullptr);
  g_signal_connect(l->server_.get(), "request-started", G_CALLBACK(requestStarted), l.get());

  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(l->service_.get()), socket.get(), nullptr, &error))
    return fail("listen: " + std::string(GErr(error)->message));
  g_signal_connect(l->service_.get(), "incoming", G_CALLBACK(incoming), l.get());
  return l;
}

Listener::~Listener() {
  g_socket_service_stop(service_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  for (auto& [socket, c] : open_) {
    g_object_weak_unref(G_OBJECT(socket), gone, this);
    cut(*c);
  }
  open_.clear();
  soup_server_disconnect(server_.get());
}

gboolean Listener::incoming(GSocketService* service, GSocketConnection* stream, GObject*,
                            gpointer data) noexcept {
  auto* self = static_cast<Listener*>(data);
  GSocket* socket = g_socket_connection_get_socket(stream);
  auto c = std::make_shared<Connection>(Connection{socket, &self->limits_, nullptr});
  setDeadline(*c, self->limits_.read);
  self->open_.emplace(socket, c);
  g_object_weak_ref(G_OBJECT(socket), gone, self);
  if (self->open_.size() >= self->limits_.maxConnections) g_socket_service_stop(service);

  GObj<GSocketAddress> local(g_socket_connection_get_local_address(stream, nullptr));
  GObj<GSocketAddress> remote(g_socket_connection_get_remote_address(stream, nullptr));
  self->accepting_ = c;
  if (!soup_server_accept_iostream(self->server_.get(), G_IO_STREAM(stream), local.get(), remote.get(),
                                   nullptr))
    cut(*c);
  self->accepting_.reset();
  return TRUE;
}

void Listener::requestStarted(SoupServer*, SoupMessage* msg, SoupClientContext*, gpointer data) noexcept {
  auto* self = static_cast<Listener*>(data);
  // The server starts the one request of a connection while it is handed
  // over, and no second one after an answer that closes it.
  if (!self->accepting_) return;
  soup_message_body_set_accumulate(msg->request_body, FALSE);
  g_signal_connect_data(msg, "got-chunk", G_CALLBACK(gotChunk), new Watch(self->accepting_), forget,
                        GConnectFlags(0));
  g_signal_connect_data(msg, "got-body", G_CALLBACK(gotBody), new Watch(self->accepting_), forget,
                        GConnectFlags(0));
}

void Listener::gotChunk(SoupMessage*, SoupBuffer* chunk, gpointer watch) noexcept {
  auto c = static_cast<Watch*>(watch)->lock();
  if (!c) return;
  c->bodyBytes += chunk->length;
  if (c->bodyBytes > c->limits->maxBodyBytes) cut(*c);
}

void Listener::gotBody(SoupMessage*, gpointer watch) noexcept {
  // The request is read and answered: the answer has the write limit.
  if (auto c = static_cast<Watch*>(watch)->lock()) setDeadline(*c, c->limits->write);
}

void Listener::forget(gpointer watch, GClosure*) noexcept { delete static_cast<Watch*>(watch); }

gboolean Listener::deadlinePassed(gpointer connection) noexcept {
  cut(*static_cast<Connection*>(connection));
  return G_SOURCE_REMOVE;
}

void Listener::gone(gpointer data, GObject* socket) noexcept {
  auto* self = static_cast<Listener*>(data);
  self->open_.erase(reinterpret_cast<GSocket*>(socket));
  if (self->open_.size() < self->limits_.maxConnections) g_socket_service_start(self->service_.get());
}

void Listener::serve(SoupServer*, SoupMessage* msg, const char* path, GHashTable*, SoupClientContext*,
                     gpointer data) noexcept {
  const HttpRoute& route = static_cast<Listener*>(data)->route_;
  try {
    fill(msg, path == route.path ? route.handler(plainRequest(msg, path)) : httpNotFound());
  } catch (const std::exception&) {
    fill(msg, {SOUP_STATUS_INTERNAL_SERVER_ERROR, {}, ""});
  }
}

}  // namespace

std::size_t HttpRequest::headerCount(std::string_view name) const {
  return std::size_t(std::count_if(headers.begin(), headers.end(),
                                   [&](const auto& h) { return equalFoldAscii(h.first, name); }));
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalFoldAscii(n, name)) return v;
  return {};
}

std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return v;
  return {};
}

HttpAnswer httpNotFound() { return {404, {}, "404 page not found\n"}; }

NameValues queryParams(std::string_view query) {
  NameValues out;
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    const auto eq = pair.find('=');
    auto name = formDecoded(pair.substr(0, eq));
    auto value = formDecoded(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (name && value && !pair.empty()) out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

struct HttpServer::Serving {
  LoopThread loop;
  std::unique_ptr<Listener> listener;  // made and ended on the loop's thread
};

HttpServer::HttpServer() : serving_(std::make_unique<Serving>()) {}

Result<std::unique_ptr<HttpServer>> HttpServer::start(UniqueFd listener, HttpLimits limits, HttpRoute route) {
  std::unique_ptr<HttpServer> server(new HttpServer);
  Serving& s = *server->serving_;
  Result<void> started;
  s.loop.invoke([&] {
    auto l = Listener::start(std::move(listener), limits, std::move(route));
    if (l)
      s.listener = std::move(*l);
    else
      started = std::unexpected(l.error());
  });
  if (!started) return std::unexpected(started.error());
  return server;
}

HttpServer::~HttpServer() { close(); }

void HttpServer::close() {
  if (!serving_) return;
  serving_->loop.invoke([this] { serving_->listener.reset(); });
  serving_.reset();
}

}  // namespace wv::app
