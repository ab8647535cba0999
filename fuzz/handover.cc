// Raw bytes from a local program to the sign-in hand-over listener: the HTTP
// server's framing, the route check and the answer, through a real listener
// on 127.0.0.1. "@PORT@" in the input stands for the listener's port, so that
// the corpus can hold requests the route accepts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/signin/loopback.h"
#include "common/fd.h"

namespace {

constexpr const char* kOrigin = "https://app.example";
constexpr int kAnswerLimitMs = 30000;

wv::app::Loopback& listener() {
  static auto lb = wv::app::startLoopback([] { return std::string(kOrigin); });
  if (!lb) {
    std::fprintf(stderr, "fuzz_handover: %s\n", lb.error().message.c_str());
    std::abort();
  }
  return **lb;
}

std::string withPort(std::string text, int port) {
  const std::string mark = "@PORT@", value = std::to_string(port);
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

wv::UniqueFd connectTo(int port) {
  wv::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// Everything the listener answers until it closes the connection.
std::string answerTo(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kAnswerLimitMs) != 1) {
      std::fprintf(stderr, "fuzz_handover: no end of the answer within %d ms\n", kAnswerLimitMs);
      std::abort();
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wv::app::Loopback& lb = listener();
  const std::string request = withPort(std::string(reinterpret_cast<const char*>(data), size), lb.port);
  wv::UniqueFd conn = connectTo(lb.port);
  // The listener may stop reading early (a refused request); what it did not
  // read is simply not sent.
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(conn.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(conn.get(), SHUT_WR);
  const std::string answer = answerTo(conn.get());
  // A sign-in is only ever sent on to the web app's page, and only for a GET
  // (empty lines before a request line are allowed, and skipped).
  const auto redirect = answer.find("\r\nLocation: ");
  if (redirect != std::string::npos) {
    const std::string expected = std::string("\r\nLocation: ") + kOrigin + "/desktop-signin#";
    const auto requestLine = request.find_first_not_of("\r\n");
    if (answer.compare(redirect, expected.size(), expected) != 0 || requestLine == std::string::npos ||
        request.compare(requestLine, 4, "GET ") != 0)
      std::abort();
  }
  return 0;
}
