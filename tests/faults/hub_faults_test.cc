// A hub that misbehaves at the control socket, as both programs' control
// client and the watchdog's probe meet it: it floods one endless line, dies
// half-way through a line, hangs, and comes back on the same path.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/watchdog/probe.h"
#include "common/control.h"
#include "common/fd.h"
#include "tests/fakes/fakehub.h"
#include "tests/support/desktop.h"

namespace wv {
namespace {

using namespace std::chrono_literals;
using test::FakeHub;
using test::HubReply;

// Accepts one connection and writes to it without end, until the reader hangs up.
class FloodingHub {
 public:
  explicit FloodingHub(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_.get(), 4) != 0)
      throw std::runtime_error("cannot listen");
    task_ = std::thread([this] {
      const std::string chunk = "{\"ok\":true,\"result\":\"" + std::string(1 << 16, 'x');
      while (true) {
        UniqueFd c(::accept(fd_.get(), nullptr, nullptr));
        if (!c) return;
        while (::send(c.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) sent_ += chunk.size();
      }
    });
  }
  ~FloodingHub() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    task_.join();
  }
  std::size_t sent() const { return sent_; }

 private:
  UniqueFd fd_;
  std::thread task_;
  std::atomic<std::size_t> sent_{0};
};

TEST(HubFaults, EndlessLineIsReadOnlyUpToTheCapAndCountsAsNoAnswer) {
  test::TempDir dir;
  const std::string path = dir / "control.sock";
  FloodingHub hub(path);
  // A deadline long enough to read gigabytes from a local socket.
  auto line = controlExchangeLine(path, "app.info", nlohmann::json::object(), 20s);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(line->size(), kControlLineMax);
  EXPECT_FALSE(decodeControlResponse(*line));
  EXPECT_FALSE(app::hubAnswersAt(path, 20s));
}

TEST(HubFaults, DeathMidLineFailsTheExchangeAndARestartedHubAnswersOnTheSamePath) {
  test::TempDir dir;
  {
    FakeHub hub(dir.path());
    hub.on("app.info", HubReply::raw("{\"ok\":true,\"resu", HubReply::Mode::kNoNewline));
    auto r = controlExchange(hub.socketPath(), "app.info", nlohmann::json::object(), 5s);
    ASSERT_FALSE(r);
    EXPECT_FALSE(app::hubAnswersAt(hub.socketPath(), 5s));
  }
  // Gone: the file may stay behind with nobody listening.
  EXPECT_FALSE(controlExchange(dir / "control.sock", "app.info", nlohmann::json::object(), 5s));
  FakeHub again(dir.path());
  again.on("app.info", HubReply::ok("{\"version\":\"2\"}"));
  EXPECT_EQ(controlExchange(again.socketPath(), "app.info", nlohmann::json::object(), 5s).value_or("?"),
            "{\"version\":\"2\"}");
  EXPECT_TRUE(app::hubAnswersAt(again.socketPath(), 5s));
}

}  // namespace
}  // namespace wv
