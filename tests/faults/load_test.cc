// The single-instance socket under load: many second starts at once, and
// peers that hold a connection silent or pour bytes into it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "app/hub/origin.h"
#include "app/instance/listener.h"
#include "common/fd.h"
#include "tests/support/desktop.h"

namespace wv::app {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::waitFor;

// The running instance's own listener, in this process, counting what it is
// asked to do; second starts are the real program.
class LoadedInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    sock = {dir / "wrenvale-app.sock", false};
    listener = InstanceListener::start(sock,
                                       {.navigate =
                                            [this](const std::string& url) {
                                              std::lock_guard lock(mu);
                                              navigated.insert(url);
                                              ++count;
                                            },
                                        .present = [this] { ++count; },
                                        .setStartupId = [](const std::string&) {},
                                        .appOrigin = [] { return std::string("https://app.example"); }},
                                       kInstanceReadLimit);
    ASSERT_TRUE(listener);
  }
  Process secondStart(const std::string& link) {
    Process::Options o;
    o.env = {{"XDG_RUNTIME_DIR", dir.path()}, {"HOME", dir.path()}, {"WRENVALE_STATE", dir / "state"}};
    // Without a display a start that found no instance ends with status 1.
    o.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    o.stderrFile = dir / "second.err";
    return Process({test::buildPath("app/wrenvale-app"), link}, o);
  }

  test::TempDir dir;
  SocketPath sock;
  std::unique_ptr<InstanceListener> listener;
  std::mutex mu;
  std::set<std::string> navigated;
  std::atomic<int> count{0};
};

TEST_F(LoadedInstance, TwoHundredSecondStartsAtOnceAreAllHandedOffAndCounted) {
  constexpr int kStarts = 200;
  const char* places[] = {"chat", "settings", "agents", "monitors"};
  std::vector<Process> starts;
  starts.reserve(kStarts);
  for (int i = 0; i < kStarts; ++i)
    starts.push_back(secondStart(std::string("wrenvale://open?to=") + places[i % 4]));
  int handedOff = 0;
  for (auto& p : starts) handedOff += p.wait(120s) == 0;
  EXPECT_EQ(handedOff, kStarts) << test::readFile(dir / "second.err");
  EXPECT_TRUE(waitFor([&] { return count == kStarts; }, 60s)) << count << " of " << kStarts << " counted";
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(navigated, (std::set<std::string>{"https://app.example/#chat", "https://app.example/#settings",
                                                "https://app.example/#agents",
                                                "https://app.example/#health/monitoring/monitors"}));
  }
  // And it still takes the next one.
  EXPECT_TRUE(handOff(sock, "", ""));
  EXPECT_TRUE(waitFor([&] { return count == kStarts + 1; }, 30s));
}

// The same through the client call itself, all released at one moment, so
// that the listener's queue overflows for real.
TEST_F(LoadedInstance, TwoHundredHandOffsReleasedTogetherAreAllCounted) {
  constexpr int kStarts = 200;
  std::atomic<bool> go{false};
  std::atomic<int> handedOff{0};
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i)
    starts.emplace_back([&] {
      while (!go) std::this_thread::yield();
      handedOff += handOff(sock, "/#chat", "");
    });
  go = true;
  for (auto& t : starts) t.join();
  EXPECT_EQ(handedOff, kStarts);
  EXPECT_TRUE(waitFor([&] { return count == kStarts; }, 60s)) << count << " of " << kStarts << " counted";
}

TEST_F(LoadedInstance, SilentAndFloodingPeersDoNotBlockHandOffs) {
  auto silent = connectUnix(sock.path, 1s);
  ASSERT_TRUE(silent);
  // One megabyte without a newline; the listener reads a line's worth and hangs up.
  std::atomic<bool> floodEnded{false};
  std::thread flood([&] {
    auto fd = connectUnix(sock.path, 1s);
    if (fd) (void)writeAll(fd->get(), std::string(1 << 20, 'x'), Clock::now() + 60s);
    floodEnded = true;
  });
  for (int i = 0; i < 3; ++i) {
    Process p = secondStart("wrenvale://open?to=chat");
    EXPECT_EQ(p.wait(60s), 0) << test::readFile(dir / "second.err");
  }
  // The silent peer is cut off after the read limit; the three hand-offs,
  // the flood's cut line and the silent peer's nothing each count once.
  EXPECT_TRUE(waitFor([&] { return count == 5; }, 60s)) << count;
  EXPECT_TRUE(waitFor([&] { return floodEnded.load(); }, 60s));
  flood.join();
}

}  // namespace
}  // namespace wv::app
