#include "app/signin/httpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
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

#include "common/text.h"

// The server below reaches into the library beyond its public surface: it
// overrides the private virtual process_and_close_socket, hands over its own
// listening socket through the protected svr_sock_, calls the protected
// process_request with a stream of its own, and stops the accept loop of
// listen_after_bind by swapping in INVALID_SOCKET. None of this is promised
// from one release to the next, so a new version has to be read against
// these four points before this number moves.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "check the HTTP library internals HttpServer relies on");

namespace wv::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPlainText = "text/plain; charset=utf-8";

bool ready(int fd, short events, Clock::time_point deadline) {
  return waitReady(fd, events, deadline, "http").has_value();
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

// One connection's stream. The library's own socket stream limits each
// single read to its read time-out, so a client that sends a byte every few
// seconds could hold a connection for ever; here the whole request must
// arrive within the read limit of the connection's start, and within the
// byte cap, and the answer must be written within the write limit of its
// first byte.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, const HttpLimits& limits)
      : fd_(fd), limits_(limits), readDeadline_(Clock::now() + limits.read) {}

  bool is_readable() const override { return pos_ < len_ || ready(fd_, POLLIN, readDeadline_); }
  bool is_writable() const override {
    if (!writeDeadline_) writeDeadline_ = Clock::now() + limits_.write;
    return ready(fd_, POLLOUT, *writeDeadline_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (received_ >= limits_.maxRequestBytes || !ready(fd_, POLLIN, readDeadline_)) return -1;
      ssize_t n;
      do n = ::recv(fd_, buf_, std::min(sizeof buf_, limits_.maxRequestBytes - received_), 0);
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
  const HttpLimits& limits_;
  Clock::time_point readDeadline_;
  mutable std::optional<Clock::time_point> writeDeadline_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0, received_ = 0;
};

// The library's own pool has a fixed number of workers (eight on this kind
// of machine) in front of an unbounded queue: eight silent clients would
// hold every worker for the whole read limit while a valid request waited in
// the queue behind them. Here every connection gets a thread of its own, so
// idle or slow clients only ever hold up themselves. Each connection lives
// at most the read limit plus the write limit, so threads come and go
// quickly; the cap keeps a flood from making threads without end. Connections
// beyond the cap wait for the next free thread.
class ConnectionTasks final : public httplib::TaskQueue {
 public:
  explicit ConnectionTasks(std::size_t maxThreads) : maxThreads_(maxThreads) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(s_->mu);
    if (s_->running >= maxThreads_) {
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

  std::size_t maxThreads_;
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// The library's server with our listening socket, our connection threads
// and our per-connection stream. One request per connection: a connection
// that ends with its answer cannot be kept open idle.
class DeadlineServer final : public httplib::Server {
 public:
  DeadlineServer(UniqueFd listener, const HttpLimits& limits) : limits_(limits) {
    svr_sock_ = listener.release();
    new_task_queue = [max = limits.maxThreads] { return new ConnectionTasks(max); };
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
    // The library accepts without close-on-exec; a connection must not pass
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
    DeadlineStream stream(sock, limits_);
    bool closed = false;
    bool ok = process_request(stream, true, closed, nullptr);
    // Under the lock, so shutdownAll never reaches a number already reused.
    std::lock_guard lock(mu_);
    open_.erase(sock);
    ::close(sock);
    return ok;
  }

  HttpLimits limits_;
  std::mutex mu_;
  std::set<int> open_;
  bool closing_ = false;
};

HttpRequest plainRequest(const httplib::Request& req) {
  HttpRequest r;
  r.method = req.method;
  r.path = req.path;
  r.headers.assign(req.headers.begin(), req.headers.end());
  r.params.assign(req.params.begin(), req.params.end());
  return r;
}

void fill(httplib::Response& res, const HttpAnswer& answer) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (!answer.body.empty()) res.set_content(answer.body, kPlainText);
}

// The path of a request target as it came, without its query.
std::string targetPath(const std::string& target) { return target.substr(0, target.find('?')); }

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

struct HttpServer::Serving {
  Serving(UniqueFd listener, const HttpLimits& limits) : server(std::move(listener), limits) {}
  DeadlineServer server;
  std::thread task;
};

HttpServer::HttpServer(UniqueFd listener, HttpLimits limits, HttpRoute route)
    : serving_(std::make_unique<Serving>(std::move(listener), limits)) {
  DeadlineServer& server = serving_->server;
  // The route is matched here, ahead of the library's per-method tables, so
  // that every method on it meets the handler, while any other path gets
  // the plain 404.
  server.set_pre_routing_handler([path = route.path, handler = std::move(route.handler)](
                                     const httplib::Request& req, httplib::Response& res) {
    if (req.path != path) return httplib::Server::HandlerResponse::Unhandled;
    fill(res, handler(plainRequest(req)));
    return httplib::Server::HandlerResponse::Handled;
  });
  // Errors the library answers itself. A request for the route that the
  // library could not take (a method it does not know, a bad version, an
  // oversized header) gets the route's refusal; a missing page gets the
  // plain 404 text.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([path = std::move(route.path), refused = std::move(route.refused)](
                                               const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (targetPath(req.target) == path)
          fill(res, refused);
        else if (res.status == 404)
          fill(res, httpNotFound());
        else
          return httplib::Server::HandlerResponse::Unhandled;
        return httplib::Server::HandlerResponse::Handled;
      }));
  serving_->task = std::thread([&server] { server.serve(); });
}

HttpServer::~HttpServer() { close(); }

void HttpServer::close() {
  if (!serving_) return;
  serving_->server.shutdownAll();
  if (serving_->task.joinable()) serving_->task.join();
  serving_.reset();
}

}  // namespace wv::app
