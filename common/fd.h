// An owned file descriptor, and Unix-socket helpers with time limits.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "common/error.h"

namespace wv {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

using Clock = std::chrono::steady_clock;

// A Unix stream connection to `path`, made within `limit`; a stop requested
// on `stop` ends the wait for a listener whose queue is full. The socket is
// non-blocking: read and write it through the helpers below, which wait on it.
Result<UniqueFd> connectUnix(const std::string& path, std::chrono::milliseconds limit,
                             std::stop_token stop = {});

// Cuts a socket that a library waits on without a time limit (libxcb,
// libwayland): shuts its reading side down when `stop` is requested or when
// `deadline` passes, unless this guard went away first. The waits then see
// the end of the stream and fail at once; the writing side stays open, so a
// request being written cannot raise SIGPIPE.
class CutAt {
 public:
  CutAt(int fd, Clock::time_point deadline, std::stop_token stop = {});
  CutAt(const CutAt&) = delete;
  CutAt& operator=(const CutAt&) = delete;
  // Whether the socket was cut.
  bool cut() const { return cut_; }

 private:
  void cutNow();

  int fd_;
  std::atomic<bool> cut_ = false;
  std::stop_callback<std::function<void()>> onStop_;
  std::jthread timer_;  // last: it ends before the rest goes
};

// Waits until fd is ready for poll `events` or `deadline` passes; the error
// is `what` with the reason ("i/o timeout" when the deadline passed).
Result<void> waitReady(int fd, short events, Clock::time_point deadline, const std::string& what);

// Writes all of `data` before `deadline`; errors begin with `what`. A socket
// is written without ever raising SIGPIPE and waited on when full; anything
// else (a file) is written with write(2).
Result<void> writeAll(int fd, std::string_view data, Clock::time_point deadline,
                      const std::string& what = "write");

// Closes fd and says how that went: some file systems report a failed write
// only at close(2).
Result<void> closeChecked(UniqueFd fd, const std::string& what);

// Reads up to and including the `lines`-th newline, at most `maxBytes` (0: no
// cap), before `deadline`. Bytes read before an error, end of stream or the
// cap are returned; the error is returned only when nothing was read.
Result<std::string> readLines(int fd, std::size_t lines, std::size_t maxBytes, Clock::time_point deadline);
// The same for one line.
Result<std::string> readLine(int fd, std::size_t maxBytes, Clock::time_point deadline);

}  // namespace wv
