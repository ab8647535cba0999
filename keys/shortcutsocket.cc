/*
 * Carries a one-shot message over a Unix stream socket. One side binds a path and takes
 * connections from it; the other connects, writes a fixed line and hangs up. Both build their
 * address through the same length check, and a small guard closes descriptors on early returns.
 */
#include "keys/shortcutsocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace wv::keys {
namespace {

bool fill(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // One byte stays free for the terminating zero that memset left: of Linux's 108 bytes, a path
  // may fill 107.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Closes the fd on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int listenShortcutSocket(const std::string& path) {
  sockaddr_un addr;
  if (!fill(addr, path)) return -1;
  Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return -1;
  // Only a socket may be replaced: a file of another kind at the path is not ours.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  // The mode is set before listen, because until then connects are refused and nobody gets in
  // under the umask's wider mode.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(s.fd, 16) != 0) {
    int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
    return -1;
  }
  // Leaves -1 in the guard, so its destructor does not close the descriptor being returned.
  return std::exchange(s.fd, -1);
}

bool acceptActivation(int listening, int limitMs) {
  Fd c{::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)};
  if (c.fd < 0) return false;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return false;
  std::string line;
  char buf[32];
  // A stream may deliver the line in pieces, so reading goes on until its 10 bytes are there.
  while (line.size() < kActivatedLine.size()) {
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, limitMs) <= 0) return false;
    ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n <= 0) return false;
    line.append(buf, std::size_t(n));
  }
  // Bytes after the newline that arrive in the same read make the comparison fail.
  return line == kActivatedLine;
}

bool sendActivation(const std::string& path) {
  sockaddr_un addr;
  if (!fill(addr, path)) return false;
  Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return false;
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  return ::write(s.fd, kActivatedLine.data(), kActivatedLine.size()) == ssize_t(kActivatedLine.size());
}

}  // namespace wv::keys
