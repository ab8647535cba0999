// How long a push-to-talk press takes to reach the hub: from an XTest key
// press to the "voice.key" request arriving on a control socket on the same
// machine, through the real X11 back end and key event task. Beside it, in
// the same run and in turns, two floors: a bare xcb client that grabs a key
// and only waits for its event, and one that on the event also does the work
// the hub conversation asks for: it opens one connection to the same hub and
// writes the same "voice.key" line. Releases are measured too; ours carry the
// 30 ms hold-back. Prints one JSON table row each for presses and releases.
//
//   keys_latency_bench [ITERATIONS]     (default 300, after 20 unmeasured warm-up presses)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/report.h"
#include "common/channel.h"
#include "common/fd.h"
#include "keys/hub.h"
#include "keys/x11.h"
#include "tests/support/desktop.h"

namespace {

using namespace std::chrono_literals;
using wv::Clock;

constexpr std::uint8_t kF8 = 66 + 8, kF9 = 67 + 8, kF10 = 68 + 8;

// A hub that answers every request at once and notes when each line arrived.
class TimingHub {
 public:
  explicit TimingHub(const std::string& dir) : arrivals_(1024) {
    std::string path = dir + "/control.sock";
    fd_ = wv::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_.get(), 16) != 0) {
      std::perror("hub");
      std::exit(1);
    }
    std::thread([this] { serve(); }).detach();
  }
  // When the next request line arrived.
  Clock::time_point next() {
    auto t = arrivals_.receive();
    return t.value_or(Clock::time_point{});
  }

 private:
  void serve() {
    for (;;) {
      wv::UniqueFd c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      auto line = wv::readLine(c.get(), 0, Clock::now() + 5s);
      arrivals_.send(Clock::now());
      (void)wv::writeAll(c.get(), "{\"ok\":true}\n", Clock::now() + 5s);
    }
  }
  wv::UniqueFd fd_;
  wv::Channel<Clock::time_point> arrivals_;
};

void fakeKey(xcb_connection_t* c, std::uint8_t code, bool press) {
  xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(c);
}

xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// Waits for the bare client's next key event of `type`.
void awaitKey(xcb_connection_t* c, std::uint8_t type) {
  for (;;) {
    xcb_generic_event_t* ev = xcb_wait_for_event(c);
    if (!ev) std::exit(1);
    bool hit = (ev->response_type & 0x7f) == type;
    std::free(ev);
    if (hit) return;
  }
}

// The second floor's work on each event: one connection to the hub, the
// request line ours sends, and its answer read before the next turn.
void tellHub(const std::string& socketPath, bool down) {
  const std::string line =
      std::string("{\"args\":{\"action\":\"") + (down ? "down" : "up") + "\"},\"op\":\"voice.key\"}\n";
  wv::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::write(fd.get(), line.data(), line.size()) != ssize_t(line.size())) {
    std::perror("bare hub client");
    std::exit(1);
  }
  char answer[64];
  while (::read(fd.get(), answer, sizeof answer) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::atoi(argv[1]) : 300;
  wv::test::Xvfb xvfb;
  wv::test::TempDir dir;
  ::setenv("WRENVALE_STATE", dir.path().c_str(), 1);
  TimingHub hub(dir.path());

  wv::Channel<bool> events(8);
  wv::keys::KeyEventTask keyTask(events);
  auto made = wv::keys::newX11(events, xvfb.display());
  if (!made || !(*made)->set(wv::voicekey::Key{"F8"})) {
    std::fprintf(stderr, "cannot set up the back end\n");
    std::exit(1);
  }

  xcb_connection_t* faker = xcb_connect(xvfb.display().c_str(), nullptr);
  xcb_connection_t* bare = xcb_connect(xvfb.display().c_str(), nullptr);
  xcb_grab_key(bare, 1, rootOf(bare), XCB_MOD_MASK_ANY, kF9, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  std::free(xcb_get_input_focus_reply(bare, xcb_get_input_focus(bare), nullptr));
  xcb_connection_t* bareHub = xcb_connect(xvfb.display().c_str(), nullptr);
  xcb_grab_key(bareHub, 1, rootOf(bareHub), XCB_MOD_MASK_ANY, kF10, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  std::free(xcb_get_input_focus_reply(bareHub, xcb_get_input_focus(bareHub), nullptr));
  const std::string hubSocket = dir.path() + "/control.sock";

  constexpr int kWarmUp = 20;
  wv::bench::Samples pressToHub, releaseToHub, pressFloor, releaseFloor, pressHubFloor, releaseHubFloor;
  // Every event starts from the same quiet: the CPUs idle for a moment (so no
  // figure gains from one that came just before it) and a new server
  // millisecond (so no press is the auto-repeat partner of a release).
  auto settle = [] { std::this_thread::sleep_for(2ms); };
  auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  // One timed key event: from the faked key to when `arrived` says it got there.
  auto timed = [&](xcb_keycode_t key, bool down, const std::function<Clock::time_point(bool)>& arrived) {
    settle();
    const auto t0 = Clock::now();
    fakeKey(faker, key, down);
    return us(arrived(down) - t0);
  };
  auto atOurHub = [&](bool) { return hub.next(); };
  auto atBareClient = [&](bool down) {
    awaitKey(bare, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE);
    return Clock::now();
  };
  auto atBareClientsHub = [&](bool down) {
    awaitKey(bareHub, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE);
    tellHub(hubSocket, down);
    return hub.next();
  };
  for (int i = -kWarmUp; i < iterations; ++i) {
    const double press = timed(kF8, true, atOurHub), release = timed(kF8, false, atOurHub);
    const double barePress = timed(kF9, true, atBareClient), bareRelease = timed(kF9, false, atBareClient);
    const double hubPress = timed(kF10, true, atBareClientsHub),
                 hubRelease = timed(kF10, false, atBareClientsHub);
    if (i < 0) continue;
    pressToHub.add(press);
    releaseToHub.add(release);
    pressFloor.add(barePress);
    releaseFloor.add(bareRelease);
    pressHubFloor.add(hubPress);
    releaseHubFloor.add(hubRelease);
  }
  wv::bench::Row pressRow{"3", "Push-to-talk: XTest press to \"voice.key\" down at the hub", "us",
                          wv::bench::summary(pressToHub, true)};
  pressRow.addRef("bare xcb grab client", wv::bench::summary(pressFloor, true),
                  wv::bench::pairedRatio(pressToHub, pressFloor));
  pressRow.addRef("bare xcb grab client + one hub connection", wv::bench::summary(pressHubFloor, true),
                  wv::bench::pairedRatio(pressToHub, pressHubFloor));
  pressRow.print();
  wv::bench::Row releaseRow{"3-up", "Push-to-talk: release to \"voice.key\" up (30 ms hold-back)", "us",
                            wv::bench::summary(releaseToHub, true)};
  releaseRow.addRef("bare xcb grab client", wv::bench::summary(releaseFloor, true),
                    wv::bench::pairedRatio(releaseToHub, releaseFloor));
  releaseRow.addRef("bare xcb grab client + one hub connection", wv::bench::summary(releaseHubFloor, true),
                    wv::bench::pairedRatio(releaseToHub, releaseHubFloor));
  releaseRow.print();
  xcb_disconnect(faker);
  xcb_disconnect(bare);
  xcb_disconnect(bareHub);
  made->reset();
  keyTask.finish();
}
