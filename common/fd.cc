/*
 * Does socket work against a fixed deadline. The waits work out the time left anew in each round,
 * so interrupted polls and partial transfers do not extend the limit. Writing tries first and
 * waits when the socket is full; reading waits first and then takes what has arrived. For sockets
 * that other code waits on, a stop callback and a timer thread share one shutdown that ends the
 * wait.
 */
#include "common/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/periodic.h"

namespace wv {
namespace {

// Poll's timeout for the time left. A passed deadline gives 0, which makes poll check once without
// blocking; a negative value would make it wait for ever. The upper clamp keeps a distant deadline
// within an int.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : int(left);
}

}  // namespace

// If stop was already requested, the callback runs cutNow inside this constructor, so fd_ and cut_
// must be declared, and so initialised, before onStop_. The token `gone` belongs to the timer
// thread itself: destroying the jthread requests that stop and joins, which ends the wait early.
CutAt::CutAt(int fd, Clock::time_point deadline, std::stop_token stop)
    : fd_(fd), onStop_(std::move(stop), [this] { cutNow(); }), timer_([this, deadline](std::stop_token gone) {
        if (waitUntilUnlessStopped(deadline, gone)) cutNow();
      }) {}

void CutAt::cutNow() {
  // Set before the shutdown, so a reader woken by the end of the stream already finds cut() true.
  cut_ = true;
  ::shutdown(fd_, SHUT_RD);
}

Result<void> waitReady(int fd, short events, Clock::time_point deadline, const std::string& what) {
  while (true) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    // Poll also reports errors and hang-ups that were not asked for, so success here means that
    // the next call on fd will not block, not that it will succeed.
    if (n > 0) return {};
    if (n == 0) return fail(what + ": i/o timeout");
    if (errno != EINTR) return failErrno(what, errno);
  }
}

Result<UniqueFd> connectUnix(const std::string& path, std::chrono::milliseconds limit, std::stop_token stop) {
  const std::string what = "dial unix " + path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave at least one byte of sun_path free: addr is zeroed, and that byte ends the
  // string.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail(what + ": invalid socket path");
  std::memcpy(addr.sun_path, path.data(), path.size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return failErrno(what, errno);
  auto deadline = Clock::now() + limit;
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A listener whose backlog is full refuses a non-blocking Unix connect at
    // once with EAGAIN and leaves nothing pending (the socket even polls
    // writable), so ask again until the limit rather than wait on it.
    if (errno == EAGAIN) {
      if (Clock::now() >= deadline) return fail(what + ": i/o timeout");
      if (stop.stop_requested()) return fail(what + ": stopped");
      ::poll(nullptr, 0, 5);
      continue;
    }
    if (errno != EINPROGRESS) return failErrno(what + ": connect", errno);
    if (auto r = waitReady(fd.get(), POLLOUT, deadline, what); !r) return std::unexpected(r.error());
    // Writability says that the attempt is over, not how it went; SO_ERROR holds the outcome.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return failErrno(what + ": connect", err);
    break;
  }
  return fd;
}

Result<void> writeAll(int fd, std::string_view data, Clock::time_point deadline, const std::string& what) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto r = waitReady(fd, POLLOUT, deadline, what); !r) return r;
      continue;
    }
    return failErrno(what, errno);
  }
  return {};
}

Result<void> closeChecked(UniqueFd fd, const std::string& what) {
  // Ownership is given up before the close, so the destructor cannot close the same number again,
  // even after a failure.
  if (::close(fd.release()) != 0) return failErrno(what, errno);
  return {};
}

Result<std::string> readLines(int fd, std::size_t lines, std::size_t maxBytes, Clock::time_point deadline) {
  std::string text;
  char buf[4096];
  std::size_t newlines = 0;
  while (maxBytes == 0 || text.size() < maxBytes) {
    std::size_t want = sizeof buf;
    // Asks for no more than the cap still allows: with maxBytes 5000 and 4096 bytes read, the next
    // call wants 904.
    if (maxBytes != 0) want = std::min(want, maxBytes - text.size());
    if (auto r = waitReady(fd, POLLIN, deadline, "read"); !r) {
      if (text.empty()) return std::unexpected(r.error());
      break;
    }
    ssize_t n = ::recv(fd, buf, want, MSG_DONTWAIT);
    // Readiness can turn out to be false by the time of the read, so these cases go back to
    // waiting under the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      if (text.empty()) return failErrno("read", errno);
      break;
    }
    if (n == 0) {
      if (text.empty()) return fail("read: EOF");
      break;
    }
    // Bytes past the last wanted newline belong to nobody.
    std::size_t take = 0;
    // For one line and the input "a\nb", take stops at 2 and text gets "a\n". The "b" has already
    // left the socket, so a later call will not see it.
    while (take < std::size_t(n) && newlines < lines)
      if (buf[take++] == '\n') ++newlines;
    text.append(buf, take);
    if (newlines == lines) break;
  }
  return text;
}

Result<std::string> readLine(int fd, std::size_t maxBytes, Clock::time_point deadline) {
  return readLines(fd, 1, maxBytes, deadline);
}

}  // namespace wv
