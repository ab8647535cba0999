#include "app/signin/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/fd.h"
#include "common/gobj.h"

namespace wv::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNotFound = "404 page not found\n";
constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Far above any real browser request, small enough that a few hundred
// connections sending junk cannot make the process balloon.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// See ConnectionTasks.
constexpr std::size_t kMaxConnectionThreads = 512;

std::string base64url(const unsigned char* data, std::size_t len) {
  GStr b64(g_base64_encode(data, len));
  std::string s(b64.get());
  std::replace(s.begin(), s.end(), '+', '-');
  std::replace(s.begin(), s.end(), '/', '_');
  s.erase(s.find_last_not_of('=') + 1);
  return s;
}

std::string sha256Base64url(const std::string& text) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(text.data()), gssize(text.size()));
  unsigned char digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum.get(), digest, &len);
  return base64url(digest, len);
}

Result<std::string> randomNonce() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("read random bytes", errno);
    }
    got += std::size_t(n);
  }
  return base64url(bytes, sizeof bytes);
}

// The listening socket, made here rather than by httplib so that the backlog
// is the system's maximum (httplib's built-in one is 5, and a burst of
// connections beyond it would leave valid clients waiting for SYN retries)
// and so that a failure comes back with the system's reason.
Result<UniqueFd> listenLoopback(int& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return failErrno("listen tcp 127.0.0.1:0", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0)
    return failErrno("listen tcp 127.0.0.1:0", errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return failErrno("listen tcp 127.0.0.1:0", errno);
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits until fd is ready for `events` or `deadline` passes.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, int(left.count()));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET_ADDRSTRLEN] = "";
  if (rc == 0) ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  ip = text;
  port = rc == 0 ? ntohs(addr.sin_port) : -1;
}

// One connection's stream. httplib's own socket stream limits each single
// read to its read time-out, so a client that sends a byte every few seconds
// could hold a connection for ever; here the whole request must arrive
// within the read limit of the connection's start, and within
// kMaxRequestBytes, and the answer must be written within the write limit of
// its first byte.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd), readDeadline_(Clock::now() + kHandoverReadLimit) {}

  bool is_readable() const override { return pos_ < len_ || waitReady(fd_, POLLIN, readDeadline_); }
  bool is_writable() const override {
    if (!writeDeadline_) writeDeadline_ = Clock::now() + kHandoverWriteLimit;
    return waitReady(fd_, POLLOUT, *writeDeadline_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (received_ >= kMaxRequestBytes || !waitReady(fd_, POLLIN, readDeadline_)) return -1;
      ssize_t n;
      do n = ::recv(fd_, buf_, std::min(sizeof buf_, kMaxRequestBytes - received_), 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      received_ += std::size_t(n);
      pos_ = 0;
      len_ = std::size_t(n);
    }
    std::size_t k = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, k);
    pos_ += k;
    return ssize_t(k);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
  int socket() const override { return fd_; }

 private:
  int fd_;
  Clock::time_point readDeadline_;
  mutable std::optional<Clock::time_point> writeDeadline_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0, received_ = 0;
};

// httplib's own pool has a fixed number of workers (eight on this kind of
// machine) in front of an unbounded queue: eight silent clients would hold
// every worker for the whole read limit while a valid request waited in the
// queue behind them. Here every connection gets a thread of its own, so idle
// or slow clients only ever hold up themselves. Each connection lives at most
// the read limit plus the write limit, so threads come and go quickly; the
// cap of kMaxConnectionThreads keeps a flood from making threads without
// end (it is also about half of the usual limit of open files, so the
// process runs out of descriptors first). Connections beyond the cap wait
// for the next free thread.
class ConnectionTasks final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(s_->mu);
    if (s_->running >= kMaxConnectionThreads) {
      s_->waiting.push_back(std::move(fn));
      return;
    }
    ++s_->running;
    try {
      std::thread([s = s_, fn]() mutable { work(*s, std::move(fn)); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: leave it to a running one, or serve it here.
      if (--s_->running > 0) {
        s_->waiting.push_back(std::move(fn));
        return;
      }
      lock.unlock();
      fn();
    }
  }

  void shutdown() override {
    std::unique_lock lock(s_->mu);
    s_->idle.wait(lock, [&] { return s_->running == 0 && s_->waiting.empty(); });
  }

 private:
  // Shared with the threads, which may still unlock it after shutdown returned.
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    std::deque<std::function<void()>> waiting;
    std::size_t running = 0;
  };

  static void work(State& s, std::function<void()> fn) {
    for (;;) {
      fn();
      std::lock_guard lock(s.mu);
      if (s.waiting.empty()) {
        if (--s.running == 0) s.idle.notify_all();
        return;
      }
      fn = std::move(s.waiting.front());
      s.waiting.pop_front();
    }
  }

  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// httplib's server with our listening socket, our connection threads and
// our per-connection stream. One request per connection: the hand-over is a
// single navigation, and a connection that ends with its answer cannot be
// kept open idle.
class HandoverServer final : public httplib::Server {
 public:
  explicit HandoverServer(UniqueFd listener) {
    svr_sock_ = listener.release();
    new_task_queue = [] { return new ConnectionTasks; };
  }

  // Runs until shutdownAll; the accept loop and its connection threads.
  void serve() { listen_after_bind(); }

  void shutdownAll() {
    // Like stop(), which however does nothing until the accept loop has
    // started: a shut-down listening socket fails accept at once, and the
    // invalid value tells the loop that the end was asked for.
    int fd = svr_sock_.exchange(INVALID_SOCKET);
    if (fd != INVALID_SOCKET) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    std::lock_guard lock(mu_);
    closing_ = true;
    for (int sock : open_) ::shutdown(sock, SHUT_RDWR);
  }

 private:
  bool process_and_close_socket(int sock) override {
    // httplib accepts without close-on-exec; a connection must not pass
    // into a program this process starts or becomes.
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    {
      std::lock_guard lock(mu_);
      if (closing_) {
        ::close(sock);
        return false;
      }
      open_.insert(sock);
    }
    DeadlineStream stream(sock);
    bool closed = false;
    bool ok = process_request(stream, true, closed, nullptr);
    // Under the lock, so shutdownAll never reaches a number already reused.
    std::lock_guard lock(mu_);
    open_.erase(sock);
    ::close(sock);
    return ok;
  }

  std::mutex mu_;
  std::set<int> open_;
  bool closing_ = false;
};

// The headers every answer of /approve carries.
void routeHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
}

void notFound(httplib::Response& res) {
  res.status = 404;
  res.set_content(kNotFound, kPlainText);
}

// The path of a request target as it came, without its query.
std::string targetPath(const std::string& target) { return target.substr(0, target.find('?')); }

HandoverRequest requestOf(const httplib::Request& req) {
  HandoverRequest r;
  r.method = req.method;
  if (req.get_header_value_count("Host") == 1) r.host = req.get_header_value("Host");
  r.id = req.get_param_value("id");
  r.hash = req.get_param_value("hash");
  r.secFetchMode = req.get_header_value("Sec-Fetch-Mode");
  r.secFetchDest = req.get_header_value("Sec-Fetch-Dest");
  return r;
}

}  // namespace

bool handoverAccepted(const HandoverRequest& r, int port) {
  static const RE2 kIdPattern(R"(^[\w-]{22,64}$)");
  static const RE2 kHashPattern(R"(^[\w-]{43}$)");
  const std::string portText = std::to_string(port);
  return r.method == "GET" && (r.host == "127.0.0.1:" + portText || r.host == "localhost:" + portText) &&
         RE2::FullMatch(r.id, kIdPattern) && RE2::FullMatch(r.hash, kHashPattern) &&
         (r.secFetchMode.empty() || r.secFetchMode == "navigate") &&
         (r.secFetchDest.empty() || r.secFetchDest == "document");
}

std::string handoverTarget(const std::string& origin, const std::string& id, const std::string& hash,
                           const std::string& nonce) {
  std::string base = origin;
  base.erase(base.find_last_not_of('/') + 1);
  // id and hash passed their patterns, whose characters need no escaping in
  // a path segment.
  return base + "/desktop-signin#" + id + "." + hash + ".n" + nonce;
}

struct Loopback::Serving {
  explicit Serving(UniqueFd listener) : server(std::move(listener)) {}
  HandoverServer server;
  std::thread task;
};

Loopback::~Loopback() { close(); }

httplib::Server::Handler Loopback::approve(OriginFn origin) const {
  return [port = port, nonce = nonce_, origin = std::move(origin)](const httplib::Request& req,
                                                                   httplib::Response& res) {
    routeHeaders(res);
    HandoverRequest r = requestOf(req);
    if (!handoverAccepted(r, port)) {
      notFound(res);
      return;
    }
    res.set_redirect(handoverTarget(origin(), r.id, r.hash, nonce), 302);
  };
}

void Loopback::close() {
  if (!serving_) return;
  serving_->server.shutdownAll();
  if (serving_->task.joinable()) serving_->task.join();
  serving_.reset();
}

Result<std::unique_ptr<Loopback>> startLoopback(OriginFn originFn) {
  auto nonce = randomNonce();
  if (!nonce) return std::unexpected(nonce.error());
  std::unique_ptr<Loopback> lb(new Loopback);
  lb->nonce_ = std::move(*nonce);
  lb->hash = sha256Base64url(lb->nonce_);
  auto listener = listenLoopback(lb->port);
  if (!listener) return std::unexpected(listener.error());

  lb->serving_ = std::make_unique<Loopback::Serving>(std::move(*listener));
  HandoverServer& server = lb->serving_->server;
  // The route is matched here, ahead of httplib's per-method tables, so that
  // every method on /approve meets the handler (and its two headers), while
  // any other path gets the plain 404.
  server.set_pre_routing_handler(
      [handler = lb->approve(std::move(originFn))](const httplib::Request& req, httplib::Response& res) {
        if (req.path != "/approve") return httplib::Server::HandlerResponse::Unhandled;
        handler(req, res);
        return httplib::Server::HandlerResponse::Handled;
      });
  // Errors httplib answers itself. A request for /approve that httplib could
  // not take (a method it does not know, a bad version, an oversized
  // header) is refused like any other bad request there; a missing page gets
  // the plain 404 text.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (targetPath(req.target) == "/approve") {
          routeHeaders(res);
          notFound(res);
        } else if (res.status == 404) {
          notFound(res);
        } else {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  lb->serving_->task = std::thread([&server] { server.serve(); });
  return lb;
}

}  // namespace wv::app
