#include "app/instance/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/log.h"

namespace wv::app {
namespace {

Result<UniqueFd> listenUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("the path is too long");
  std::memcpy(addr.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail(std::string("bind: ") + std::strerror(errno));
  // Second starts come in bursts (a desktop session restoring, a script);
  // the queue holds them while the one task serves a connection at a time.
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  return fd;
}

// The file at `path` is still the one that `dev` and `ino` name.
bool stillSameFile(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

std::unique_ptr<InstanceListener> InstanceListener::start(const SocketPath& sock, WindowCommands window,
                                                          std::chrono::milliseconds readLimit) {
  ::unlink(sock.path.c_str());
  // Without a listener a later start finds no instance and becomes one.
  auto fd = listenUnix(sock.path);
  if (!fd) {
    logLine("instance socket " + sock.path + ": " + fd.error().message +
            " (later starts open windows of their own)");
    return nullptr;
  }
  ::chmod(sock.path.c_str(), 0600);
  struct stat made {};
  int stop[2];
  if (::stat(sock.path.c_str(), &made) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
    logLine("instance socket " + sock.path + ": " + std::strerror(errno) +
            " (later starts open windows of their own)");
    ::unlink(sock.path.c_str());
    return nullptr;
  }
  std::unique_ptr<InstanceListener> listener(new InstanceListener(
      sock, std::move(*fd), UniqueFd(stop[0]), UniqueFd(stop[1]), std::move(window), readLimit));
  listener->socketDev_ = made.st_dev;
  listener->socketIno_ = made.st_ino;
  return listener;
}

InstanceListener::InstanceListener(SocketPath sock, UniqueFd listenFd, UniqueFd stopRead, UniqueFd stopWrite,
                                   WindowCommands window, std::chrono::milliseconds readLimit)
    : sock_(std::move(sock)),
      listenFd_(std::move(listenFd)),
      stopRead_(std::move(stopRead)),
      stopWrite_(std::move(stopWrite)),
      window_(std::move(window)),
      readLimit_(readLimit),
      task_([this] { serveLoop(); }) {}

InstanceListener::~InstanceListener() {
  // Closing the write end wakes the task's poll; it ends after the
  // connection it serves, if any.
  stopWrite_.reset();
  task_.join();
  if (stillSameFile(sock_.path, socketDev_, socketIno_)) ::unlink(sock_.path.c_str());
}

bool InstanceListener::pauseUnlessStopped(std::chrono::milliseconds pause) const {
  pollfd p{stopRead_.get(), POLLIN, 0};
  const int n = ::poll(&p, 1, int(pause.count()));
  // poll itself fails for want of what accept lacked (beyond the file limit
  // it refuses even one descriptor): the pause is kept all the same.
  if (n < 0) std::this_thread::sleep_for(pause);
  return n <= 0 || p.revents == 0;
}

void InstanceListener::serveLoop() {
  while (true) {
    pollfd p[2] = {{listenFd_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno != EINTR && !pauseUnlessStopped(kAcceptPause)) return;
      continue;
    }
    if (p[1].revents != 0) return;
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    if (!(p[0].revents & POLLIN)) continue;
    UniqueFd conn(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      // The request that failed stays queued: it is served once the
      // system has the resource again, so no second start is left unread.
      AcceptStep step = afterAcceptError(errno);
      if (step == AcceptStep::kEnd || (step == AcceptStep::kPause && !pauseUnlessStopped(kAcceptPause)))
        return;
      continue;
    }
    if (sock_.shared && !peerIsThisUser(conn.get())) continue;
    // The request line and the optional token line, within the same bounds.
    std::string bytes = readLines(conn.get(), 2, kInstanceLineMax, Clock::now() + readLimit_).value_or("");
    conn.reset();
    serve(parseHandOff(bytes));
  }
}

void InstanceListener::serve(const HandOffRequest& request) {
  if (!request.token.empty() && window_.setStartupId) window_.setStartupId(request.token);
  if (auto path = requestedPath(request.line)) {
    std::string origin = window_.appOrigin ? window_.appOrigin() : std::string();
    if (!origin.empty()) {
      window_.navigate(origin + *path);
      return;
    }
  }
  window_.present();
}
}  // namespace wv::app
