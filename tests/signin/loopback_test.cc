// The hand-over listener, spoken to over real TCP connections.
#include "app/signin/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "common/gobj.h"
#include "tests/support/desktop.h"

namespace wv::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds both '-' and '_', so a valid request also covers the two characters outside letters and
// digits. Ids of 22 to 64 characters are accepted further down.
const std::string kId = "abcdefghijklmnopqrstuv_-0123";                   // 28 characters
// 43 is the length of a SHA-256 digest in base64url: 32 bytes encode to 44 characters, the last of
// them the '=' padding, which is dropped.
const std::string kHash = "HASHhashHASHhashHASHhashHASHhashHASHhash-_0";  // 43 characters

// Works on a socket the caller already has, so a connection can be made even when no new
// descriptor can be opened. The file limit test depends on that.
bool connectSocket(int fd, const char* ip, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A refused connection gives an empty UniqueFd, so callers can test the result as a boolean. The
// socket is closed on the way out in that case.
UniqueFd connectTo(const char* ip, int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connectSocket(fd.get(), ip, port)) return UniqueFd();
  return fd;
}

// A status of 0 means that no complete HTTP/1.1 answer came: the connection failed, the request
// could not be sent whole, or the server closed without a full head.
struct Answer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has(const std::string& name) const { return headers.count(name) > 0; }
  // Gives an empty string for a missing header as well as for an empty one. Use has() where the
  // difference matters.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Reads until the peer closes, an error occurs or the limit has passed, and returns what came
// until then. The limit covers the whole read, so an answer on a connection the server keeps open
// costs the full limit.
std::string readAll(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto end = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // The check for time left must come before the poll, because a negative timeout would make
    // poll wait without end.
    if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative value an error such as a reset. Both end the reading
    // but keep the bytes already received.
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  return out;
}

Answer parse(const std::string& raw) {
  Answer a;
  auto headEnd = raw.find("\r\n\r\n");
  // rfind with position 0 is a prefix test. Text without a status line or without the blank line
  // after the headers leaves the status at 0.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return a;
  // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 302 Found" the three characters from offset
  // 9 are "302".
  a.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  // The last header line ends at headEnd itself, so pos then becomes headEnd + 2 and the loop
  // stops. An answer without headers starts there and skips the loop.
  while (pos < headEnd) {
    auto eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold.
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    a.headers.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
    pos = eol + 2;
  }
  // The body is whatever came before reading stopped. It is not compared with Content-Length.
  a.body = raw.substr(headEnd + 4);
  return a;
}

// Sends `request` on a new connection and reads the answer to the end.
Answer ask(int port, const std::string& request, std::chrono::milliseconds limit = 10s) {
  UniqueFd fd = connectTo("127.0.0.1", port);
  if (!fd) return {};
  // MSG_NOSIGNAL turns a write to a connection the server has closed into an error instead of a
  // SIGPIPE that would end the test program. A partial send counts as a failure too and gives
  // status 0.
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return {};
  return parse(readAll(fd.get(), limit));
}

// `extra` must be whole header lines, each with its own CRLF, because the final CRLF added here is
// the blank line that ends the head. A body is appended by the caller.
std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

std::string approveTarget(const std::string& id = kId, const std::string& hash = kHash) {
  return "/approve?id=" + id + "&hash=" + hash;
}

// Computes the expected hash with GLib, independently of the listener: SHA-256, then base64 with
// '+' and '/' replaced by '-' and '_' and the padding cut.
std::string base64urlSha256(const std::string& text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), gssize(text.size()));
  guint8 digest[32];
  // Goes in as the size of the buffer and comes back as the number of bytes written, which the
  // encoding below uses.
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  GStr b64(g_base64_encode(digest, len));
  std::string s(b64.get());
  for (auto& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  s.erase(s.find_last_not_of('=') + 1);
  return s;
}

bool base64urlText(const std::string& s) {
  return s.size() == 43 &&
         s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
             std::string::npos;
}

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback takes the lock because it can run for a request while the test thread is
    // changing the origin.
    auto started = startLoopback([this] {
      std::lock_guard lock(mu);
      return origin;
    });
    ASSERT_TRUE(started) << started.error().message;
    lb = std::move(*started);
    host = "127.0.0.1:" + std::to_string(lb->port);
  }
  void setOrigin(const std::string& o) {
    std::lock_guard lock(mu);
    origin = o;
  }
  std::string nonceFrom(const std::string& location) {
    // The nonce is base64url text and holds no dot, so the last ".n" is the mark in front of it,
    // even if the nonce itself contains an 'n'.
    auto n = location.rfind(".n");
    return n == std::string::npos ? "" : location.substr(n + 2);
  }

  std::mutex mu;
  std::string origin = "https://app.example.test";
  // Declared after mu and origin, so it is destroyed before them. Its callback uses both.
  std::unique_ptr<Loopback> lb;
  std::string host;
};

TEST_F(LoopbackTest, ValidRequestIsSentOnWithIdHashAndNonce) {
  for (const char* host : {"127.0.0.1:", "localhost:"}) {
    Answer a = ask(lb->port, request("GET", approveTarget(), std::string(host) + std::to_string(lb->port)));
    EXPECT_EQ(a.status, 302) << host;
    std::string location = a.header("location");
    std::string prefix = "https://app.example.test/desktop-signin#" + kId + "." + kHash + ".n";
    // Must be an ASSERT: with a Location shorter than the prefix, the substr below would throw.
    ASSERT_EQ(location.substr(0, prefix.size()), prefix) << location;
    std::string nonce = location.substr(prefix.size());
    EXPECT_TRUE(base64urlText(nonce)) << nonce;
    EXPECT_TRUE(base64urlText(lb->hash)) << lb->hash;
    // Ties the two halves together: the hash the listener object offers is the digest of the nonce
    // that appears in the redirect.
    EXPECT_EQ(lb->hash, base64urlSha256(nonce));
    EXPECT_EQ(a.header("cache-control"), "no-store");
    EXPECT_EQ(a.header("referrer-policy"), "no-referrer");
  }
}

TEST_F(LoopbackTest, NonceIsFixedPerStartAndNewForTheNext) {
  std::string first = nonceFrom(ask(lb->port, request("GET", approveTarget(), host)).header("location"));
  std::string again = nonceFrom(ask(lb->port, request("GET", approveTarget(), host)).header("location"));
  EXPECT_EQ(first, again);
  auto other = startLoopback([] { return std::string("https://x.test"); });
  ASSERT_TRUE(other);
  // Both listeners are open at the same time, so they cannot share a port on the same address.
  EXPECT_NE((*other)->port, lb->port);
  EXPECT_NE((*other)->hash, lb->hash);
}

TEST_F(LoopbackTest, OriginIsAskedForEachRequestAndLosesItsTrailingSlash) {
  // Set after the listener has started, so the redirect can show it only if the origin is fetched
  // per request. The trailing slash would otherwise give "8080//desktop-signin".
  setOrigin("http://127.0.0.1:8080/");
  Answer a = ask(lb->port, request("GET", approveTarget(), host));
  EXPECT_EQ(a.header("location").rfind("http://127.0.0.1:8080/desktop-signin#" + kId + "." + kHash + ".n", 0),
            0u)
      << a.header("location");
}

TEST_F(LoopbackTest, FetchMetadataOfANavigationIsAccepted) {
  Answer a = ask(lb->port,
                 request("GET", approveTarget(), host,
                         "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\nSec-Fetch-Site: none\r\n"));
  EXPECT_EQ(a.status, 302);
  // Empty values, with or without a space after the colon, are treated like absent headers and do
  // not cause a refusal.
  a = ask(lb->port, request("GET", approveTarget(), host, "Sec-Fetch-Mode:\r\nSec-Fetch-Dest: \r\n"));
  EXPECT_EQ(a.status, 302);
}

TEST_F(LoopbackTest, EveryRefusalIsTheSame404WithBothHeaders) {
  const std::string port = std::to_string(lb->port);
  // Takes a neighbouring port but stays in range: 4000 gives 4001, while 65535 gives 1 because
  // 65536 is no port.
  const std::string otherPort = std::to_string(lb->port == 65535 ? 1 : lb->port + 1);
  struct Case {
    std::string name, request;
  };
  // Each case departs from the valid request in one respect. The lengths sit just outside the
  // accepted ones: 21 and 65 around 22 to 64 for the id, 42 and 44 around 43 for the hash.
  const std::vector<Case> cases = {
      {"other host name", request("GET", approveTarget(), "example.com:" + port)},
      {"right name, other port", request("GET", approveTarget(), "127.0.0.1:" + otherPort)},
      {"host without port", request("GET", approveTarget(), "127.0.0.1")},
      {"host in upper case", request("GET", approveTarget(), "LOCALHOST:" + port)},
      {"two host headers", request("GET", approveTarget(), host, "Host: " + host + "\r\n")},
      {"POST", request("POST", approveTarget(), host, "Content-Length: 0\r\n")},
      {"HEAD", request("HEAD", approveTarget(), host)},
      {"PUT", request("PUT", approveTarget(), host, "Content-Length: 0\r\n")},
      {"OPTIONS", request("OPTIONS", approveTarget(), host)},
      {"TRACE", request("TRACE", approveTarget(), host)},
      {"unknown method", request("BREW", approveTarget(), host)},
      {"lower-case get", request("get", approveTarget(), host)},
      {"id of 21", request("GET", approveTarget(std::string(21, 'a')), host)},
      {"id of 65", request("GET", approveTarget(std::string(65, 'a')), host)},
      {"id with a dot", request("GET", approveTarget(std::string(30, 'a') + ".b"), host)},
      {"id missing", request("GET", "/approve?hash=" + kHash, host)},
      {"hash of 42", request("GET", approveTarget(kId, kHash.substr(1)), host)},
      {"hash of 44", request("GET", approveTarget(kId, kHash + "x"), host)},
      {"hash with a slash", request("GET", approveTarget(kId, "/" + kHash.substr(1)), host)},
      {"Sec-Fetch-Mode cors", request("GET", approveTarget(), host, "Sec-Fetch-Mode: cors\r\n")},
      {"Sec-Fetch-Mode no-cors", request("GET", approveTarget(), host, "Sec-Fetch-Mode: no-cors\r\n")},
      {"Sec-Fetch-Dest iframe", request("GET", approveTarget(), host, "Sec-Fetch-Dest: iframe\r\n")},
      {"Sec-Fetch-Dest empty", request("GET", approveTarget(), host, "Sec-Fetch-Dest: empty\r\n")},
  };
  for (const auto& c : cases) {
    Answer a = ask(lb->port, c.request);
    EXPECT_EQ(a.status, 404) << c.name;
    EXPECT_EQ(a.header("cache-control"), "no-store") << c.name;
    EXPECT_EQ(a.header("referrer-policy"), "no-referrer") << c.name;
    EXPECT_FALSE(a.has("location")) << c.name;
    // An answer to HEAD carries no body, so there is none to compare.
    if (c.name != "HEAD") {
      EXPECT_EQ(a.body, "404 page not found\n") << c.name;
    }
  }
}

TEST_F(LoopbackTest, OtherPathsGetThePlain404) {
  // Neighbours of the real path, one of them with a valid query. They get the same body as a
  // refused hand-over, but without the two headers, which belong to the approve route.
  for (const std::string& target :
       std::vector<std::string>{"/approve/", "/", "/approve2?id=" + kId + "&hash=" + kHash, "/favicon.ico"}) {
    Answer a = ask(lb->port, request("GET", target, host));
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "404 page not found\n") << target;
    EXPECT_FALSE(a.has("cache-control")) << target;
    EXPECT_FALSE(a.has("referrer-policy")) << target;
  }
}

TEST_F(LoopbackTest, ListensOnlyOn127001AndStopsAtClose) {
  EXPECT_FALSE(connectTo("127.0.0.2", lb->port));
  ASSERT_TRUE(connectTo("127.0.0.1", lb->port));
  // A silent connection is cut, not waited for, when the listener closes.
  UniqueFd silent = connectTo("127.0.0.1", lb->port);
  auto begin = Clock::now();
  lb->close();
  // Three seconds is below the five-second read limit, so a close that waited for the silent
  // client to time out would fail here.
  EXPECT_LT(Clock::now() - begin, 3s);
  EXPECT_FALSE(connectTo("127.0.0.1", lb->port));
  // A second close must be harmless, as the object is also destroyed after the test.
  lb->close();
}

TEST_F(LoopbackTest, OversizedAndGarbageRequestsAreRefusedAndTheNextOneServed) {
  // Covers one huge header, a great many small ones, an over-long target, binary data, a bare
  // method and an unknown one. The binary string is given its length of 31 because it contains
  // zero bytes, at which a plain C string would end.
  const std::vector<std::string> junk = {
      request("GET", approveTarget(), host, "X-Big: " + std::string(200 * 1024, 'x') + "\r\n"),
      request("GET", approveTarget(), host,
              [] {
                // The lines are at most 12 bytes each, as in "X-19999: y" with its CRLF, so it is
                // their number and sum that is too large, not a single line.
                std::string many;
                for (int i = 0; i < 20000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
                return many;
              }()),
      request("GET", "/approve?id=" + std::string(20000, 'a'), host),
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http at all\r\n\r\n", 31),
      "GET\r\n\r\n",
      "BREW " + approveTarget() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
  };
  for (const auto& j : junk) {
    Answer a = ask(lb->port, j);
    // Not compared with 404, because the server may also drop the connection without an answer,
    // which gives status 0.
    EXPECT_NE(a.status, 302);
    EXPECT_EQ(ask(lb->port, request("GET", approveTarget(), host)).status, 302);
  }
}

// The read limit covers the whole request, not each single read: a client
// that keeps sending a byte now and then is still cut off.
TEST_F(LoopbackTest, DribblingClientIsCutOffAtTheReadLimit) {
  const std::string valid = request("GET", approveTarget(), host);
  UniqueFd fd = connectTo("127.0.0.1", lb->port);
  auto begin = Clock::now();
  bool cut = false;
  // Stops two bytes short of the end, so the blank line is never complete and the server never has
  // a whole request to answer.
  for (std::size_t pos = 0; pos < valid.size() - 2 && !cut; ++pos) {
    ::send(fd.get(), &valid[pos], 1, MSG_NOSIGNAL);
    pollfd p{fd.get(), POLLIN | POLLRDHUP, 0};
    // The poll both paces the sending and notices the cut. At 300 ms a byte, the roughly 127 bytes
    // would take about 38 seconds, far beyond the read limit.
    cut = ::poll(&p, 1, 300) > 0;
  }
  auto took = Clock::now() - begin;
  EXPECT_TRUE(cut);
  // The clock starts after the connection is made, so the measured time can come out slightly
  // shorter than the server's own limit.
  EXPECT_GE(took, kHandoverReadLimit - 500ms);
  EXPECT_LT(took, kHandoverReadLimit + 3s);
}

// With the file limit reached no connection can be accepted: a request
// already waiting stays in the queue without the listener spinning on the
// failed accept, the log says so once, and the request is answered as soon
// as descriptors are free again.
TEST_F(LoopbackTest, FileLimitReachedPausesAcceptingAndTheWaitingRequestIsAnsweredAfter) {
  test::TempDir dir;
  // Opened before the limit is lowered, as is the copy of standard error below. Once the limit is
  // reached neither could be created.
  UniqueFd log(::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd stderrSaved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(log && stderrSaved);
  ::dup2(log.get(), STDERR_FILENO);

  const std::string valid = request("GET", approveTarget(), host);
  // Made now, connected once the limit is reached, so the listener meets it then.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fd);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Starts from the saved values so that the hard limit stays as it was and the soft limit can be
  // raised again afterwards.
  rlimit exhausted = saved;
  // The lowest free number: with the limit there every new descriptor is refused.
  const int lowestFree = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  // The limit is one more than the highest number allowed. If 9 is the lowest free number, a limit
  // of 9 refuses 9 and above, while the descriptors already open keep working.
  exhausted.rlim_cur = rlim_t(lowestFree);
  const double cpuBefore = test::cpuSeconds(::getpid());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  // The kernel completes the connection and queues it for the listening socket, so this succeeds
  // although the listener cannot accept it yet.
  ASSERT_TRUE(connectSocket(fd.get(), "127.0.0.1", lb->port));
  ASSERT_EQ(::send(fd.get(), valid.data(), valid.size(), MSG_NOSIGNAL), ssize_t(valid.size()));
  // Leaves time for accepts to fail repeatedly, which would show as processor time or as repeated
  // log lines.
  std::this_thread::sleep_for(2s);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  const double cpuUsed = test::cpuSeconds(::getpid()) - cpuBefore;

  Answer a = parse(readAll(fd.get(), 10s));
  ::dup2(stderrSaved.get(), STDERR_FILENO);
  EXPECT_EQ(a.status, 302);
  // Spinning on the accept would use most of the two seconds.
  EXPECT_LT(cpuUsed, 0.5);
  const std::string text = test::readFile(dir / "log");
  const std::string line = "hand-over address: accept: Too many open files";
  const auto first = text.find(line);
  EXPECT_NE(first, std::string::npos) << text;
  // Searching from just after the first match finds a second report if there is one.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

// A burst of bad clients: silent ones, ones that send their headers a byte at
// a time, ones that stop half way and ones with oversized headers. Valid
// requests meanwhile must keep getting their answer quickly.
TEST_F(LoopbackTest, BurstOfSlowAndSilentClientsDoesNotStarveValidRequests) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Both ends of a connection live in this process, so the 300 held ones can need 600 descriptors.
  // The soft limit is raised to 4096 or the hard limit, whichever is smaller, and is never
  // lowered.
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);

  const std::string valid = request("GET", approveTarget(), host);
  std::vector<UniqueFd> silent, dribbling, halfway;
  for (int i = 0; i < 120; ++i) silent.push_back(connectTo("127.0.0.1", lb->port));
  for (int i = 0; i < 120; ++i) dribbling.push_back(connectTo("127.0.0.1", lb->port));
  for (int i = 0; i < 60; ++i) {
    halfway.push_back(connectTo("127.0.0.1", lb->port));
    std::string part = valid.substr(0, valid.size() / 2);
    ::send(halfway.back().get(), part.data(), part.size(), MSG_NOSIGNAL);
  }
  std::atomic<bool> stop{false};
  // Reads `dribbling` without a lock. That works because the vector is filled before the thread
  // starts and is not changed while it runs.
  std::thread dribbler([&] {
    // Leaves out the last two bytes, so these requests stay unfinished even when the loop runs to
    // its end.
    for (std::size_t pos = 0; !stop && pos < valid.size() - 2; ++pos) {
      for (auto& fd : dribbling) ::send(fd.get(), &valid[pos], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::thread oversized([&] {
    const std::string big =
        request("GET", approveTarget(), host, "X-Big: " + std::string(100 * 1024, 'x') + "\r\n");
    // The answers are ignored, since these requests are load. The 2 s limit keeps the thread from
    // holding up the join for long.
    for (int i = 0; !stop && i < 40; ++i) ask(lb->port, big, 2s);
  });

  std::chrono::milliseconds slowest{0};
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    auto begin = Clock::now();
    Answer a = ask(lb->port, valid, 10s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    slowest = std::max(slowest, took);
    if (a.status == 302) ++answered;
    std::this_thread::sleep_for(30ms);
  }
  // Must come before the joins so both loops end early. The joins must come before the captured
  // variables go out of scope.
  stop = true;
  dribbler.join();
  oversized.join();
  EXPECT_EQ(answered, 30);
  // Starved, a request would wait for the bad clients' whole read limit (5 s);
  // the bound stays well clear of a slow machine's (or a sanitizer's) pace.
  EXPECT_LT(slowest, 4s) << "slowest valid answer took " << slowest.count() << " ms";
}

TEST(HttpQueryTest, ParamsAreDecodedInOrder) {
  struct Case {
    std::string query;
    NameValues params;
  };
  // Repeated names keep their order, '+' is a space while %2B is a plus, and empty pairs are
  // skipped. A pair with a broken escape is dropped without affecting the others, and %00 stays as
  // a real zero byte, hence the explicit length of 2.
  const std::vector<Case> cases = {
      {"", {}},
      {"id=a&id=b", {{"id", "a"}, {"id", "b"}}},
      {"a+b=c%20d%2B", {{"a b", "c d+"}}},
      {"flag&&id=x", {{"flag", ""}, {"id", "x"}}},
      {"bad=%zz&id=x", {{"id", "x"}}},
      {"id=%00x", {{"id", std::string("\0x", 2)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(queryParams(c.query), c.params) << c.query;
  HttpRequest r{"GET", "/", {}, queryParams("id=a&id=b"), ""};
  // With a repeated name the first value wins.
  EXPECT_EQ(r.param("id"), "a");
}

// The server with small limits, on a listening socket of the test's own.
class HttpServerTest : public ::testing::Test {
 protected:
  // Binds to port 0, which lets the kernel choose a free port, and reads the choice back with
  // getsockname. The socket is then handed over to the server.
  void start(HttpLimits limits) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd.get(), SOMAXCONN), 0);
    ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
    auto started = HttpServer::start(std::move(fd), limits, HttpRoute{"/r", [](const HttpRequest&) {
                                                                        return HttpAnswer{204, {}, ""};
                                                                      }});
    ASSERT_TRUE(started) << started.error().message;
    server = std::move(*started);
  }
  // The time runs from connecting until the server closes the connection, so it includes any wait
  // for a free place.
  std::chrono::milliseconds timedAsk(const std::string& req, int expectStatus) {
    auto begin = Clock::now();
    EXPECT_EQ(ask(port, req).status, expectStatus);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  }

  int port = 0;
  std::unique_ptr<HttpServer> server;
};

TEST_F(HttpServerTest, ConnectionsBeyondTheCapWaitUntilOneEnds) {
  // The last value is the cap of three connections. Two silent clients therefore leave one place
  // free, and a third one fills it.
  start({1500ms, 1500ms, 1024, 3});
  const std::string valid = request("GET", "/r", "127.0.0.1");
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 2; ++i) silent.push_back(connectTo("127.0.0.1", port));
  // Below the cap a request is served at once.
  EXPECT_LT(timedAsk(valid, 204), 1000ms);
  // At the cap the next one waits until the silent ones are cut.
  silent.push_back(connectTo("127.0.0.1", port));
  auto waited = timedAsk(valid, 204);
  // Less than the 1500 ms limit, because the first silent clients connected earlier and have used
  // up part of theirs.
  EXPECT_GE(waited, 1000ms);
  EXPECT_LT(waited, 6s);
}

TEST_F(HttpServerTest, ABodyBeyondTheCapCutsTheConnection) {
  // The time limits are longer than the five seconds allowed below, so an early cut must come from
  // the size of the body.
  start({10s, 10s, 1024, 8});
  UniqueFd fd = connectTo("127.0.0.1", port);
  const std::string head = request("POST", "/r", "127.0.0.1", "Content-Length: 10000000\r\n");
  ASSERT_EQ(::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  auto begin = Clock::now();
  const std::string chunk(64 * 1024, 'b');
  // Ends when a send fails because the server has closed, or after 8 s, which then fails the check
  // below.
  while (Clock::now() - begin < 8s && ::send(fd.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
  }
  EXPECT_LT(Clock::now() - begin, 5s);
  // The connection is dropped without any HTTP answer.
  EXPECT_EQ(readAll(fd.get(), 5s).find("HTTP/1.1"), std::string::npos);
  // A body within the cap is taken, and the route answers.
  EXPECT_LT(timedAsk(request("POST", "/r", "127.0.0.1", "Content-Length: 5\r\n") + "hello", 204), 1000ms);
}

TEST(HandoverRuleTest, Acceptance) {
  HandoverRequest ok{"GET", "127.0.0.1:4000", kId, kHash, "", ""};
  EXPECT_TRUE(handoverAccepted(ok, 4000));
  // Applies one change to a copy of the accepted request, so each refusal has a single cause and
  // the cases do not affect each other.
  auto with = [&](auto change) {
    HandoverRequest r = ok;
    change(r);
    return handoverAccepted(r, 4000);
  };
  EXPECT_TRUE(with([](auto& r) { r.host = "localhost:4000"; }));
  EXPECT_TRUE(with([](auto& r) { r.id = std::string(22, 'a'); }));
  EXPECT_TRUE(with([](auto& r) { r.id = std::string(64, '_'); }));
  EXPECT_FALSE(with([](auto& r) { r.host = ""; }));
  // Starts with the right host and port, so a comparison by prefix would let it through.
  EXPECT_FALSE(with([](auto& r) { r.host = "127.0.0.1:40000"; }));
  EXPECT_FALSE(with([](auto& r) { r.method = "get"; }));
  EXPECT_FALSE(with([](auto& r) { r.id = kId + "\n"; }));
  // In UTF-8 "é" is two bytes, which makes 32 in total. The length is fine, and the refusal is due
  // to the characters.
  EXPECT_FALSE(with([](auto& r) { r.id = "é" + std::string(30, 'a'); }));
  EXPECT_FALSE(with([](auto& r) { r.secFetchMode = "Navigate"; }));
  EXPECT_FALSE(with([](auto& r) { r.secFetchDest = "Document"; }));
}

}  // namespace
}  // namespace wv::app
