/*
 * Plays the hub for tests: listens on control.sock in a state directory, records each request line
 * and answers as scripted. The constructor opens the socket and starts the accept thread, which
 * gives each connection a thread of its own; that thread reads one line, picks the reply by its
 * op, waits out the delay, writes and closes. mu_ guards the script, the requests, the connection
 * threads and the stop flag. cv_ announces both new requests and the stop, so its waiters check
 * their own condition.
 */
#include "tests/fakes/fakehub.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace wv::test {
namespace {

// send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that has gone
// into an error instead of a fatal SIGPIPE, and the rest is then dropped.
void writeText(int fd, const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n <= 0) return;
    p += n;
    left -= std::size_t(n);
  }
}

// A line that is no JSON object or has no string op gives an empty name, so a garbled request
// still gets a reply.
std::string opOf(const std::string& requestLine) {
  try {
    auto j = nlohmann::json::parse(requestLine);
    if (j.is_object() && j.contains("op") && j["op"].is_string()) return j["op"].get<std::string>();
  } catch (const nlohmann::json::exception&) {
  }
  return {};
}

}  // namespace

HubReply replyFromJson(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  HubReply r;
  // Comes before "line", so when a text has both, the explicit line replaces the wrapped result.
  if (j.contains("result")) r = HubReply::ok(j["result"].dump());
  if (j.contains("line")) r.line = j["line"].get<std::string>();
  if (j.contains("second")) r.second = j["second"].get<std::string>();
  if (j.contains("delayMs")) r.delay = std::chrono::milliseconds(j["delayMs"].get<int>());
  std::string mode = j.value("mode", "line");
  static const std::map<std::string, HubReply::Mode> kModes = {{"line", HubReply::Mode::kLine},
                                                               {"nonewline", HubReply::Mode::kNoNewline},
                                                               {"twolines", HubReply::Mode::kTwoLines},
                                                               {"hang", HubReply::Mode::kHang},
                                                               {"close", HubReply::Mode::kCloseEarly}};
  // at() throws for an unknown mode name, so a misspelt script fails at once.
  r.mode = kModes.at(mode);
  return r;
}

FakeHub::FakeHub(const std::string& stateDir) : path_(stateDir + "/control.sock") {
  ::unlink(path_.c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed addr supplies the terminator.
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("fake hub cannot listen on " + path_ + ": " + std::strerror(errno));
  // Started last, so a failed bind throws before any thread exists, and clients can connect as
  // soon as the constructor returns.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeHub::~FakeHub() {
  {
    // Setting the flag under the lock keeps a connection thread from missing it between its check
    // and its wait.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // The accept thread must end first: after that conns_ no longer grows and can be walked without
  // the lock. The connection threads need mu_ to finish, so it must not be held here.
  acceptThread_.join();
  ::close(listenFd_);
  for (auto& t : conns_) t.join();
  ::unlink(path_.c_str());
}

void FakeHub::on(const std::string& op, HubReply reply) {
  std::lock_guard lock(mu_);
  script_[op] = std::move(reply);
}

void FakeHub::setResponder(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

std::vector<std::string> FakeHub::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeHub::waitForRequests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

HubReply FakeHub::replyFor(const std::string& op) {
  std::lock_guard lock(mu_);
  // A responder takes precedence over the whole script and runs with mu_ held.
  if (responder_) return responder_(op);
  auto it = script_.find(op);
  // An op without a script entry gets a default-made reply.
  return it == script_.end() ? HubReply{} : it->second;
}

void FakeHub::acceptLoop() {
  while (true) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Taken only after accept4 returns, so the lock is not held while waiting for a client.
    std::lock_guard lock(mu_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    conns_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHub::serve(int fd) {
  std::string line;
  char c;
  // Reads byte by byte up to the newline, the end of the connection or 1048576 bytes. An
  // unfinished line is recorded and answered too.
  while (line.size() < (1u << 20) && ::recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  {
    std::lock_guard lock(mu_);
    // Recorded before the reply is sent, so a client that has its answer can rely on finding its
    // request in requests().
    requests_.push_back(line);
  }
  cv_.notify_all();
  HubReply reply = replyFor(opOf(line));
  {
    std::unique_lock lock(mu_);
    // Returns true only when stopping, which cuts a long delay short. A hanging reply then waits
    // for the stop alone, and both waits release mu_ so other connections go on.
    bool stop = cv_.wait_for(lock, reply.delay, [&] { return stopping_; });
    if (!stop && reply.mode == HubReply::Mode::kHang) cv_.wait(lock, [&] { return stopping_; });
    if (stopping_) {
      ::close(fd);
      return;
    }
  }
  switch (reply.mode) {
    case HubReply::Mode::kLine:
      writeText(fd, reply.line + "\n");
      break;
    case HubReply::Mode::kNoNewline:
      writeText(fd, reply.line);
      break;
    case HubReply::Mode::kTwoLines:
      writeText(fd, reply.line + "\n" + reply.second + "\n");
      break;
    // Nothing is written for these; a hanging reply has already returned above once the stop came.
    case HubReply::Mode::kHang:
    case HubReply::Mode::kCloseEarly:
      break;
  }
  ::close(fd);
}

}  // namespace wv::test
