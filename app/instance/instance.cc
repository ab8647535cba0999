#include "app/instance/instance.h"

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

#include "app/hub/origin.h"
#include "app/instance/deeplink.h"
#include "common/envfile.h"
#include "common/log.h"
#include "common/text.h"

namespace wv::app {
namespace {

constexpr std::string_view kTokenPrefix = "token ";

// Whether the process at the other end of a connected Unix socket runs as
// this user (for a client, the one that listens; for the listener, the client).
bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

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

std::string lockPathFor(const SocketPath& sock) {
  constexpr std::string_view kSocketSuffix = ".sock";
  std::string_view path = sock.path;
  if (path.ends_with(kSocketSuffix)) path.remove_suffix(kSocketSuffix.size());
  return std::string(path) + ".lock";
}

const char* lockFileProblem(const struct stat& file, uid_t uid) {
  if (!S_ISREG(file.st_mode)) return "it is not a regular file";
  if (file.st_uid != uid) return "it belongs to another user";
  if (file.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) return "other users may open it";
  return nullptr;
}

LockAttempt tryInstanceLock(const std::string& path) {
  // Never through a link: in /tmp another user could point one elsewhere.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return {LockOutcome::kUnusable, UniqueFd(), std::string("open: ") + std::strerror(errno)};
  struct stat file {};
  if (::fstat(fd.get(), &file) != 0)
    return {LockOutcome::kUnusable, UniqueFd(), std::string("fstat: ") + std::strerror(errno)};
  if (const char* problem = lockFileProblem(file, ::getuid()))
    return {LockOutcome::kUnusable, UniqueFd(), problem};
  int rc;
  do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return {LockOutcome::kTaken, std::move(fd), {}};
  if (errno == EWOULDBLOCK) return {LockOutcome::kHeld, UniqueFd(), {}};
  return {LockOutcome::kUnusable, UniqueFd(), std::string("flock: ") + std::strerror(errno)};
}

Claim claimInstance(const SocketPath& sock, const std::string& deepPath, const std::string& token,
                    std::chrono::milliseconds retryWindow, std::chrono::milliseconds retryPause) {
  const std::string lockPath = lockPathFor(sock);
  const auto deadline = Clock::now() + retryWindow;
  while (true) {
    LockAttempt lock = tryInstanceLock(lockPath);
    if (lock.outcome == LockOutcome::kUnusable)
      logLine("instance lock " + lockPath + " not used: " + lock.problem + " (starting without it)");
    if (lock.outcome != LockOutcome::kHeld) return {StartRole::kInstance, std::move(lock.fd)};
    if (handOff(sock, deepPath, token)) return {StartRole::kHandedOff, UniqueFd()};
    if (Clock::now() >= deadline) return {StartRole::kUnanswered, UniqueFd()};
    std::this_thread::sleep_for(retryPause);
  }
}

SocketPath socketPathFor(const std::string& runtimeDir, uid_t uid) {
  if (!runtimeDir.empty()) return {joinPath(runtimeDir, "wrenvale-app.sock"), false};
  return {"/tmp/wrenvale-app-" + std::to_string(uid) + ".sock", true};
}

const char* runtimeDirProblem(const struct stat& dir, uid_t uid) {
  if (!S_ISDIR(dir.st_mode)) return "it is not a folder";
  if (dir.st_uid != uid) return "it belongs to another user";
  if (dir.st_mode & (S_IWGRP | S_IWOTH)) return "other users may write to it";
  if ((dir.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR)) return "it is not writable";
  return nullptr;
}

RuntimeDir runtimeDir() {
  const std::string dir = getEnv("XDG_RUNTIME_DIR");
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    return {"", std::string("stat: ") + std::strerror(err), err == ENOENT};
  }
  if (const char* problem = runtimeDirProblem(st, ::getuid())) return {"", problem, false};
  return {dir, "", false};
}

SocketPath socketPath() { return socketPathFor(runtimeDir().path, ::getuid()); }

std::string handOffLine(const std::string& deepPath) {
  return deepPath.empty() ? std::string("show\n") : "open " + deepPath + "\n";
}

std::string handOffMessage(const std::string& deepPath, const std::string& token) {
  std::string message = handOffLine(deepPath);
  std::string tokenLine = std::string(kTokenPrefix) + token + "\n";
  if (activationTokenOK(token) && message.size() + tokenLine.size() <= kInstanceLineMax) message += tokenLine;
  return message;
}

bool handOff(const SocketPath& sock, const std::string& deepPath, const std::string& token,
             std::chrono::milliseconds connectLimit) {
  auto conn = connectUnix(sock.path, connectLimit);
  if (!conn) return false;
  // In /tmp anyone can put a socket at our path; another user's listener is
  // not our instance and gets nothing.
  if (sock.shared && !peerIsThisUser(conn->get())) return false;
  (void)writeAll(conn->get(), handOffMessage(deepPath, token), Clock::now() + connectLimit);
  return true;
}

std::optional<std::string> requestedPath(std::string_view line) {
  std::string_view t = trimSpace(line);
  constexpr std::string_view kOpen = "open ";
  if (!t.starts_with(kOpen)) return std::nullopt;
  std::string path(t.substr(kOpen.size()));
  if (!deepPathOK(path)) return std::nullopt;
  return path;
}

HandOffRequest parseHandOff(std::string_view bytes) {
  HandOffRequest request;
  auto nl = bytes.find('\n');
  request.line = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1);
  if (nl == std::string_view::npos) return request;
  std::string_view rest = bytes.substr(nl + 1);
  auto end = rest.find('\n');
  // Only a whole line counts: a token cut off by the size bound is not the token.
  if (!rest.starts_with(kTokenPrefix) || end == std::string_view::npos) return request;
  std::string_view token = rest.substr(kTokenPrefix.size(), end - kTokenPrefix.size());
  if (activationTokenOK(token)) request.token = token;
  return request;
}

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
