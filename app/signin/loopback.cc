#include "app/signin/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "app/signin/httpserver.h"
#include "common/fd.h"
#include "common/gobj.h"

namespace wv::app {
namespace {

// /approve takes no body; a browser sends none. Small enough that junk sent
// as a body ends quickly.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// About half of the usual limit of open files, so that under a flood the
// rest of the process still gets descriptors; further connections wait in
// the listen queue.
constexpr std::size_t kMaxConnections = 512;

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

// The listening socket, made here rather than by GIO so that the backlog is
// the system's maximum (GIO's is 10, and a burst of connections beyond it
// would leave valid clients waiting for SYN retries, as would connections
// waiting beyond the server's cap) and so that a failure comes back with the
// system's reason.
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

}  // namespace

Loopback::~Loopback() { close(); }

HttpHandler Loopback::approve(OriginFn origin) const {
  return [port = port, nonce = nonce_, origin = std::move(origin)](const HttpRequest& req) {
    return handoverAnswer(handoverRequest(req), port, nonce, origin);
  };
}

void Loopback::close() { server_.reset(); }

Result<std::unique_ptr<Loopback>> startLoopback(OriginFn originFn) {
  auto nonce = randomNonce();
  if (!nonce) return std::unexpected(nonce.error());
  std::unique_ptr<Loopback> lb(new Loopback);
  lb->nonce_ = std::move(*nonce);
  lb->hash = sha256Base64url(lb->nonce_);
  auto listener = listenLoopback(lb->port);
  if (!listener) return std::unexpected(listener.error());

  const HttpLimits limits{kHandoverReadLimit, kHandoverWriteLimit, kMaxBodyBytes, kMaxConnections};
  auto server = HttpServer::start(std::move(*listener), limits,
                                  HttpRoute{kHandoverRoute, lb->approve(std::move(originFn))});
  if (!server) return std::unexpected(server.error());
  lb->server_ = std::move(*server);
  return lb;
}

}  // namespace wv::app
