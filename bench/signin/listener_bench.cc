// The sign-in hand-over listener under load: valid /approve requests per
// second and their p99 latency, measured with wrk on loopback while 200 idle
// connections are held open against it. Beside it, in turns, a bare libsoup
// server whose /approve answers the same redirect, also one request per
// connection: once alone (the floor) and once with the same idle connections
// (what a plain server does under them). Prints one JSON line per table row.
//   bench_listener [ROUNDS] [SECONDS]     (defaults 3 rounds of 5 s)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/signin/loopback.h"
#include "app/signin/soup.h"
#include "bench/support/report.h"
#include "common/fd.h"
#include "common/gobj.h"
#include "common/loopthread.h"

namespace {

using namespace std::chrono_literals;

constexpr int kIdleConnections = 200;
constexpr const char* kId = "bench-request-0123456789abcdef";
constexpr const char* kHash = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";

wv::UniqueFd connectLoopback(int port) {
  wv::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// Connections that send nothing; one the server cut is opened anew, so the
// server always has the full number to carry.
class IdleConnections {
 public:
  explicit IdleConnections(int port) : port_(port), task_([this] { hold(); }) {}
  ~IdleConnections() {
    stop_ = true;
    task_.join();
  }

 private:
  void hold() {
    std::vector<wv::UniqueFd> conns(kIdleConnections);
    while (!stop_) {
      for (auto& c : conns) {
        char b;
        if (c && ::recv(c.get(), &b, 1, MSG_DONTWAIT | MSG_PEEK) != 0) continue;
        c = connectLoopback(port_);
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  int port_;
  std::atomic<bool> stop_{false};
  std::thread task_;
};

struct WrkResult {
  double validPerSecond = 0;
  double p99Ms = 0;
};

double toMs(const std::string& value, const std::string& unit) {
  double v = std::atof(value.c_str());
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

WrkResult runWrk(int port, int seconds) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/approve?id=" + kId + "&hash=" + kHash;
  std::string cmd =
      std::string(WV_WRK) + " -t1 -c16 -d" + std::to_string(seconds) + "s --latency '" + url + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(cmd.c_str(), "r"), ::pclose);
  std::string text;
  char buf[4096];
  for (std::size_t n; out && (n = std::fread(buf, 1, sizeof buf, out.get())) > 0;) text.append(buf, n);
  double requests = 0, secs = 0, bad = 0;
  std::string p99, p99Unit, span, spanUnit;
  RE2::PartialMatch(text, R"((\d+) requests in ([\d.]+)(\w+))", &requests, &span, &spanUnit);
  RE2::PartialMatch(text, R"(Non-2xx or 3xx responses: (\d+))", &bad);
  RE2::PartialMatch(text, R"(\n\s*99%\s+([\d.]+)(\w+))", &p99, &p99Unit);
  secs = toMs(span, spanUnit) / 1000;
  if (secs == 0) {
    std::fprintf(stderr, "bench_listener: wrk said:\n%s\n", text.c_str());
    std::exit(1);
  }
  // No answer at all within the run: no rate, and no latency to speak of.
  if (requests == 0) return {0, 0};
  return {(requests - bad) / secs, toMs(p99, p99Unit)};
}

// The floor: libsoup's server with its own defaults and one route, on a loop
// thread of its own like the listener.
class BareServer {
 public:
  BareServer() {
    loop_.invoke([this] {
      server_ = wv::app::soupServer(handlers_);
      if (auto port = wv::app::soupListenLocal(server_.get())) port_ = *port;
    });
  }
  ~BareServer() {
    loop_.invoke([this] { server_.reset(); });
  }
  int port() const { return port_; }

 private:
  static wv::app::HttpAnswer approve(const wv::app::HttpRequest& request) {
    if (request.path != "/approve") return wv::app::httpNotFound();
    return {
        302, {{"Location", "https://app.wrenvale.com/desktop-signin#x"}, {"Connection", "close"}}, "", {}};
  }

  wv::app::SoupHandlers handlers_{{}, approve};
  wv::LoopThread loop_;
  wv::app::SoupServerPtr server_;  // made and ended on the loop's thread
  int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::signal(SIGPIPE, SIG_IGN);
  auto listener = wv::app::startLoopback([] { return std::string("https://app.wrenvale.com"); });
  if (!listener) {
    std::fprintf(stderr, "bench_listener: %s\n", listener.error().message.c_str());
    return 1;
  }
  BareServer bare, bareHeld;
  if (bare.port() == 0 || bareHeld.port() == 0) {
    std::fprintf(stderr, "bench_listener: the bare server could not listen\n");
    return 1;
  }
  IdleConnections idleOurs((*listener)->port), idleBare(bareHeld.port());
  // The idle connections first come in as a burst; the warm-up starts once
  // the servers took them.
  std::this_thread::sleep_for(2s);
  for (int port : {(*listener)->port, bare.port(), bareHeld.port()}) runWrk(port, 1);

  struct Figures {
    const char* name;
    int port;
    wv::bench::Samples rate, p99;
  };
  Figures ours{"wrenvale-app listener", (*listener)->port, {}, {}};
  std::vector<Figures> refs = {{"bare libsoup server, no idle connections", bare.port(), {}, {}},
                               {"bare libsoup server, same idle connections", bareHeld.port(), {}, {}}};
  for (int i = 0; i < rounds; ++i) {
    for (Figures* f : {&ours, &refs[0], &refs[1]}) {
      auto r = runWrk(f->port, seconds);
      f->rate.add(r.validPerSecond);
      f->p99.add(r.p99Ms);
    }
  }
  const std::string held =
      " (wrk, 16 connections, " + std::to_string(kIdleConnections) + " idle ones held open)";
  wv::bench::Row rate{"6", "Hand-over listener: valid /approve requests per second" + held, "req/s",
                      wv::bench::summary(ours.rate, false)};
  wv::bench::Row p99{"6-p99", "Hand-over listener: p99 latency" + held, "ms",
                     wv::bench::summary(ours.p99, false)};
  for (const auto& ref : refs) {
    rate.addRef(ref.name, wv::bench::summary(ref.rate, false), wv::bench::pairedRatio(ours.rate, ref.rate));
    p99.addRef(ref.name, wv::bench::summary(ref.p99, false), wv::bench::pairedRatio(ours.p99, ref.p99));
  }
  rate.print();
  p99.print();
  (*listener)->close();
}
