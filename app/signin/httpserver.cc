#include "app/signin/httpserver.h"

#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/signin/soup.h"
#include "common/accept.h"
#include "common/gobj.h"
#include "common/log.h"
#include "common/loopthread.h"
#include "common/timer.h"

namespace wv::app {
namespace {

// The server and its connections, made, used and ended on the serving
// thread alone.
//
// The listening socket is accepted from here rather than by the HTTP server
// itself, for three guarantees the server does not give (nor GIO's socket
// service, which also retries a failed accept at once, spinning while the
// process has no descriptor free):
// - Its only time-out is one on each single read, so a client that sends a
//   byte now and then would hold its connection for ever. Here each
//   connection has one deadline: the read limit from its start, then the
//   write limit from the end of its request; a connection still open then is
//   shut down.
// - It accepts every connection that comes. Here accepting stops at the cap
//   and starts again when one ends; connections beyond it wait in the listen
//   queue, not in this process.
// - An accept that fails for want of a resource (the file limit reached)
//   pauses accepting a moment, logged once for the whole stretch; the
//   connection waits in the queue meanwhile and is served after it.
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
        server_(soupServer(handlers_)) {}

  // Watches the listening socket unless at the cap, paused or already watching.
  void acceptWhenReady();
  static gboolean readable(GSocket* socket, GIOCondition condition, gpointer self) noexcept;
  static gboolean pauseOver(gpointer self) noexcept;
  // Takes one waiting connection; false when accepting ends or pauses.
  bool acceptOne();
  void incoming(GSocket* socket);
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
  GObj<GSocket> listening_;
  GSrc watch_;                // while accepting
  GSrc pause_;                // while paused after a failed accept
  bool pauseLogged_ = false;  // for the current stretch of failures
  GMainContext* context_ = g_main_context_get_thread_default();
  // Keyed by the socket, whose end (a weak reference) ends the record.
  std::unordered_map<GSocket*, std::shared_ptr<Connection>> open_;
  // The connection being handed to the server: its request starts at once.
  std::shared_ptr<Connection> accepting_;
};

Result<std::unique_ptr<Listener>> Listener::start(UniqueFd fd, const HttpLimits& limits, HttpRoute route) {
  std::unique_ptr<Listener> l(new Listener(limits, std::move(route)));
  GError* error = nullptr;
  l->listening_.reset(g_socket_new_from_fd(fd.get(), &error));
  if (!l->listening_) return fail("listen: " + std::string(GErr(error)->message));
  fd.release();
  g_socket_set_blocking(l->listening_.get(), FALSE);
  l->acceptWhenReady();
  return l;
}

Listener::~Listener() {
  watch_.reset();
  pause_.reset();
  g_socket_close(listening_.get(), nullptr);
  for (auto& [socket, c] : open_) {
    g_object_weak_unref(G_OBJECT(socket), gone, this);
    cut(*c);
  }
  open_.clear();
}

void Listener::acceptWhenReady() {
  if (watch_ || pause_ || open_.size() >= limits_.maxConnections) return;
  watch_.reset(g_socket_create_source(listening_.get(), G_IO_IN, nullptr));
  g_source_set_callback(watch_.get(), G_SOURCE_FUNC(readable), this, nullptr);
  g_source_attach(watch_.get(), context_);
}

gboolean Listener::readable(GSocket*, GIOCondition, gpointer data) noexcept {
  auto* self = static_cast<Listener*>(data);
  while (self->open_.size() < self->limits_.maxConnections)
    if (!self->acceptOne()) break;
  // At the cap the watch goes until a connection ends; a pause or an end
  // has dropped it already.
  if (self->open_.size() >= self->limits_.maxConnections) self->watch_.reset();
  return G_SOURCE_CONTINUE;
}

bool Listener::acceptOne() {
  const int fd = ::accept4(g_socket_get_fd(listening_.get()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return false;  // the queue is empty
    switch (afterAcceptError(err)) {
      case AcceptStep::kAgain:
        return true;
      case AcceptStep::kEnd:
        watch_.reset();
        return false;
      case AcceptStep::kPause:
        if (!pauseLogged_)
          logLine(std::string("hand-over address: accept: ") + std::strerror(err) +
                  " (connections wait until it passes)");
        pauseLogged_ = true;
        watch_.reset();
        pause_ = attachTimer(kAcceptPause, pauseOver, this, context_);
        return false;
    }
  }
  pauseLogged_ = false;
  GError* error = nullptr;
  GObj<GSocket> socket(g_socket_new_from_fd(fd, &error));
  if (!socket) {
    ::close(fd);
    logLine("hand-over address: " + std::string(GErr(error)->message));
    return true;
  }
  incoming(socket.get());
  return true;
}

gboolean Listener::pauseOver(gpointer data) noexcept {
  auto* self = static_cast<Listener*>(data);
  self->pause_.reset();  // destroying a source in its own callback is allowed
  self->acceptWhenReady();
  return G_SOURCE_REMOVE;
}

void Listener::incoming(GSocket* socket) {
  GObj<GSocketConnection> stream(g_socket_connection_factory_create_connection(socket));
  auto c = std::make_shared<Connection>(Connection{socket, &limits_, nullptr});
  setDeadline(*c, limits_.read);
  open_.emplace(socket, c);
  g_object_weak_ref(G_OBJECT(socket), gone, this);

  accepting_ = c;
  if (!soupAccept(server_.get(), stream.get())) cut(*c);
  accepting_.reset();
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
  self->acceptWhenReady();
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
