#include "app/signin/httpserver.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <unordered_map>

#include "app/signin/soup.h"
#include "common/gobj.h"
#include "common/loopthread.h"
#include "common/timer.h"

namespace wv::app {
namespace {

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

  Listener(const HttpLimits& limits, HttpRoute route)
      : limits_(limits),
        route_(std::move(route)),
        handlers_{[this] { return requestStarted(); }, [this](const HttpRequest& r) { return answer(r); }},
        server_(soupServer(handlers_)),
        service_(g_socket_service_new()) {}

  static gboolean incoming(GSocketService* service, GSocketConnection* stream, GObject* source,
                           gpointer self) noexcept;
  std::optional<SoupBodyWatch> requestStarted() const;
  HttpAnswer answer(const HttpRequest& request) const;
  static gboolean deadlinePassed(gpointer connection) noexcept;
  static void gone(gpointer self, GObject* socket) noexcept;

  static void cut(Connection& c) { g_socket_shutdown(c.socket, TRUE, TRUE, nullptr); }
  static void setDeadline(Connection& c, std::chrono::milliseconds after) {
    c.deadline = attachTimer(after, deadlinePassed, &c, g_main_context_get_thread_default());
  }

  HttpLimits limits_;
  HttpRoute route_;
  SoupHandlers handlers_;
  SoupServerPtr server_;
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

  self->accepting_ = c;
  if (!soupAccept(self->server_.get(), stream)) cut(*c);
  self->accepting_.reset();
  return TRUE;
}

std::optional<SoupBodyWatch> Listener::requestStarted() const {
  // The server starts the one request of a connection while it is handed
  // over, and no second one after an answer that closes it.
  if (!accepting_) return std::nullopt;
  std::weak_ptr<Connection> watch = accepting_;
  return SoupBodyWatch{[watch](std::size_t bytes) {
                         auto c = watch.lock();
                         if (!c) return;
                         c->bodyBytes += bytes;
                         if (c->bodyBytes > c->limits->maxBodyBytes) cut(*c);
                       },
                       [watch] {
                         // The request is read and answered: the answer has the write limit.
                         if (auto c = watch.lock()) setDeadline(*c, c->limits->write);
                       }};
}

HttpAnswer Listener::answer(const HttpRequest& request) const {
  HttpAnswer a = request.path == route_.path ? route_.handler(request) : httpNotFound();
  // One request per connection: none stays open, idle, after its answer.
  a.headers.emplace_back("Connection", "close");
  return a;
}

gboolean Listener::deadlinePassed(gpointer connection) noexcept {
  cut(*static_cast<Connection*>(connection));
  return G_SOURCE_REMOVE;
}

void Listener::gone(gpointer data, GObject* socket) noexcept {
  auto* self = static_cast<Listener*>(data);
  self->open_.erase(reinterpret_cast<GSocket*>(socket));
  if (self->open_.size() < self->limits_.maxConnections) g_socket_service_start(self->service_.get());
}

}  // namespace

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
