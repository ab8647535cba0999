// The real wrenvale-keys against the stand-in hub program.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/fd.h"
#include "keys/portal.h"
#include "keys/session.h"
#include "keys/x11.h"
#include "tests/fakes/portal.h"
#include "tests/keys/xclient.h"
#include "tests/support/buspeer.h"
#include "tests/support/desktop.h"
#include "tests/support/wayland.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The stand-in hub program in `dir`, answering "voice.desktop" with `key`.
class HubProgram {
 public:
  // `more`: further members of the hub's script, as JSON text.
  HubProgram(const test::TempDir& dir, const std::string& keyJson, std::string more = {})
      : dir_(dir), more_(std::move(more)) {
    setKey(keyJson);
    test::Process::Options opts;
    opts.stdoutFile = dir / "hub.out";
    hub_.emplace(std::vector<std::string>{test::buildPath("tests/fakes/fakehub"), dir.path(),
                                          dir / "script.json", dir / "hub.log"},
                 opts);
    if (!test::waitFor([&] { return test::readFile(dir / "hub.out").find("ready") != std::string::npos; }))
      throw std::runtime_error("the stand-in hub did not start");
  }

  void setKey(const std::string& keyJson) {
    test::writeFile(dir_ / "script.json", R"({"voice.desktop": {"result": {"key": )" + keyJson + "}}" +
                                              (more_.empty() ? "" : ", " + more_) + "}");
  }
  void setMore(std::string more, const std::string& keyJson) {
    more_ = std::move(more);
    setKey(keyJson);
  }

  // The requests so far, decoded.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::string log = test::readFile(dir_ / "hub.log");
    for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(json::parse(log.substr(at, nl - at)));
    return out;
  }

  // The args of every request for `op`.
  std::vector<json> args(const std::string& op) const {
    std::vector<json> out;
    for (const auto& r : requests())
      if (r["op"] == op) out.push_back(r["args"]);
    return out;
  }

  bool reported(const std::string& state, const std::string& detail) const {
    json want = {{"app", "keys"}, {"state", state}, {"detail", detail}};
    for (const auto& a : args("voice.report"))
      if (a == want) return true;
    return false;
  }
  // The same for a detail that begins with `detail`.
  bool reportedBeginning(const std::string& state, const std::string& detail) const {
    for (const auto& a : args("voice.report"))
      if (a["state"] == state && a["detail"].get<std::string>().starts_with(detail)) return true;
    return false;
  }

 private:
  const test::TempDir& dir_;
  std::string more_;
  std::optional<test::Process> hub_;
};

test::Process startKeys(const test::TempDir& dir, std::map<std::string, std::string> env,
                        std::vector<std::string> unset) {
  test::Process::Options opts;
  opts.env = std::move(env);
  opts.env["WRENVALE_STATE"] = dir.path();
  opts.env["HOME"] = dir.path();
  opts.unset = std::move(unset);
  opts.stderrFile = dir / "keys.err";
  return test::Process({test::buildPath("keys/wrenvale-keys")}, opts);
}

TEST(KeysProgram, HoldsTheHubsKeyAndForwardsEveryPressAndRelease) {
  test::Xvfb xvfb;
  test::TempDir dir;
  HubProgram hub(dir, R"({"code": "KeyA", "ctrl": true})");
  auto keys = startKeys(dir, {{"DISPLAY", xvfb.display()}}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }));
  EXPECT_EQ(hub.args("voice.desktop").at(0), nullptr);

  test::XClient other(xvfb.display());
  other.press(test::kXCtrl);
  other.press(test::kXA);
  other.release(test::kXA);
  other.release(test::kXCtrl);
  ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 2; }));
  EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));

  hub.setKey("null");
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("off", ""); }));
  EXPECT_TRUE(keys.running());
  std::string log = test::readFile(dir / "keys.err");
  EXPECT_EQ(log.rfind("wrenvale-keys: ", 0), 0u) << log;
  EXPECT_NE(log.find(R"(key {"code":"KeyA","ctrl":true}: ok )"
                     "\n"),
            std::string::npos)
      << log;
}

TEST(KeysProgram, ReportsWhyNoKeyCanBeHeld) {
  test::SessionBus bus;
  test::FakePortal portal(bus.address(), false);
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string_view detail;
  };
  const Case cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
       {"XDG_SESSION_TYPE"},
       kNoPortalText},
      {{{"XDG_SESSION_TYPE", "x11"}}, {"DISPLAY", "WAYLAND_DISPLAY"}, kNoDisplayText},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    HubProgram hub(dir, R"({"code": "KeyA"})");
    auto keys = startKeys(dir, c.env, c.unset);
    EXPECT_TRUE(test::waitFor([&] { return hub.reportedBeginning("unavailable", std::string(c.detail)); }))
        << c.detail;
    EXPECT_TRUE(keys.running());
  }
}

// At log-in the portal may own its name a while before it offers
// GlobalShortcuts: the key comes once it does, without a change of key.
TEST(KeysProgram, APortalThatOffersShortcutsOnlyLaterStillGetsTheKey) {
  test::SessionBus bus;
  test::FakePortal portal(bus.address());
  portal.withdrawShortcuts();
  test::TempDir dir;
  HubProgram hub(dir, R"({"code": "KeyA"})");
  auto keys = startKeys(dir, {{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                        {"XDG_SESSION_TYPE"});
  const std::string notYet = std::string(kNoPortalText) + " (";
  ASSERT_TRUE(test::waitFor([&] { return hub.reportedBeginning("unavailable", notYet); }))
      << test::readFile(dir / "keys.err");
  std::this_thread::sleep_for(5s);
  portal.offerShortcuts();
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }, 20s)) << test::readFile(dir / "keys.err");
  portal.emitShortcut(true, "talk");
  portal.emitShortcut(false, "talk");
  ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 2; }));
  EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
  // The underlying error once in the log, not at every try.
  const std::string log = test::readFile(dir / "keys.err");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find(": unavailable " + notYet, at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

TEST(KeysProgram, XServerKilledWhileTheKeyIsHeldStillSendsTheUpAndKeepsRunningIdle) {
  // An X server of this test's own, so that the test can kill it.
  const std::string display = ":" + std::to_string(400 + ::getpid() % 500);
  test::Process::Options quiet;
  quiet.stderrFile = "/dev/null";
  test::Process xvfb({"Xvfb", display, "-nolisten", "tcp"}, quiet);
  ASSERT_TRUE(test::waitFor(
      [&] { return ::access(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), F_OK) == 0; }, 30s));
  test::TempDir dir;
  HubProgram hub(dir, R"({"code": "KeyB"})");
  auto keys = startKeys(dir, {{"DISPLAY", display}}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }, 30s));
  {
    test::XClient other(display);
    other.press(test::kXB);
    ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }, 30s));
    xvfb.signal(SIGKILL);
    ASSERT_TRUE(xvfb.wait(30s));
  }
  ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 2; }, 30s));
  EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
  EXPECT_TRUE(test::waitFor([&] { return hub.reported("unavailable", std::string(kXLostText)); }));
  // Waiting without its X server, it neither ends nor spins.
  const double before = test::cpuSeconds(keys.pid());
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(keys.running());
  EXPECT_LT(test::cpuSeconds(keys.pid()) - before, 1.0 / 3) << "busy while idle";
}

TEST(KeysProgram, OnWaylandThePortalsShortcutIsTheKey) {
  test::SessionBus bus;
  test::FakePortal portal(bus.address());
  test::TempDir dir;
  HubProgram hub(dir, R"({"code": "F8", "shift": true})");
  auto keys = startKeys(dir, {{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                        {"DISPLAY", "XDG_SESSION_TYPE"});
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); })) << test::readFile(dir / "keys.err");
  ASSERT_EQ(portal.calls("BindShortcuts").size(), 1u);

  portal.emitShortcut(true, "talk");
  portal.emitShortcut(true, "talk");
  portal.emitShortcut(false, "talk");
  ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 2; }));
  EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
  EXPECT_TRUE(keys.running());
}

// The signal to a program whose key is held: it ends with status 0, and the
// hub got the down and then the up.
void stopWithTheKeyHeld(test::Process& keys, int sig, HubProgram& hub, const test::TempDir& dir) {
  keys.signal(sig);
  EXPECT_EQ(keys.wait(5s), 0) << test::readFile(dir / "keys.err");
  EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
}

// Log-out, a restart of the user's services or an upgrade stops the program
// with a signal: a key held at that moment is let go at the hub, the portal
// session is closed, and the program ends well.
TEST(KeysProgram, AStopSignalWithTheKeyHeldSendsTheUpAndEndsWithStatusZero) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    {
      SCOPED_TRACE("X11");
      test::Xvfb xvfb;
      test::TempDir dir;
      HubProgram hub(dir, R"({"code": "KeyB"})");
      auto keys = startKeys(dir, {{"DISPLAY", xvfb.display()}}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
      ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }));
      test::XClient other(xvfb.display());
      other.press(test::kXB);
      ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }));
      stopWithTheKeyHeld(keys, sig, hub, dir);
      other.release(test::kXB);
    }
    {
      SCOPED_TRACE("portal");
      test::SessionBus bus;
      test::FakePortal portal(bus.address());
      test::TempDir dir;
      HubProgram hub(dir, R"({"code": "F8"})");
      auto keys =
          startKeys(dir, {{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                    {"DISPLAY", "XDG_SESSION_TYPE"});
      ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }));
      portal.emitShortcut(true, "talk");
      ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }));
      stopWithTheKeyHeld(keys, sig, hub, dir);
      auto closed = portal.calls("Close");
      ASSERT_EQ(closed.size(), 1u);
      EXPECT_EQ(closed[0].path, portal.lastSession());
    }
  }
}

// A stop at log-out never waits on a peer that hangs: the X server stopped
// (SIGSTOP) while the program idles or while it grabs a new key, or a portal
// that never answers a request. The hub hears the "up" of the key held, and
// the program ends with status 0 all the same.
TEST(KeysProgram, AStopNeverWaitsOnAHungXServerOrPortal) {
  for (bool grabbing : {false, true}) {
    SCOPED_TRACE(grabbing ? "X server stopped while a new key is grabbed" : "X server stopped");
    test::Xvfb xvfb;
    test::TempDir dir;
    HubProgram hub(dir, R"({"code": "KeyB"})");
    auto keys = startKeys(dir, {{"DISPLAY", xvfb.display()}}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }));
    test::XClient other(xvfb.display());
    other.press(test::kXB);
    ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }));
    xvfb.signal(SIGSTOP);
    if (grabbing) {
      auto asked = hub.args("voice.desktop").size();
      hub.setKey(R"({"code": "KeyA"})");
      ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.desktop").size() > asked; }));
      // That pass, or the next one a poll later, reads the new key and then
      // waits for the server.
      std::this_thread::sleep_for(4s);
    }
    keys.signal(SIGTERM);
    EXPECT_EQ(keys.wait(10s), 0) << test::readFile(dir / "keys.err");
    EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
    xvfb.signal(SIGCONT);
  }
  {
    SCOPED_TRACE("a portal request never answered");
    test::SessionBus bus;
    test::FakePortal portal(bus.address());
    test::TempDir dir;
    HubProgram hub(dir, R"({"code": "F8"})");
    auto keys =
        startKeys(dir, {{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                  {"DISPLAY", "XDG_SESSION_TYPE"});
    ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }));
    portal.answer("CreateSession", {test::PortalAnswer::Mode::kSilent});
    hub.setKey(R"({"code": "F9"})");
    ASSERT_TRUE(portal.waitForCalls("CreateSession", 2));
    // The portal's signals are heard while the request waits.
    portal.emitShortcut(true, "talk");
    ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }));
    keys.signal(SIGTERM);
    EXPECT_EQ(keys.wait(10s), 0) << test::readFile(dir / "keys.err");
    EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
  }
}

// A sign-in waits, so the code watcher reads the clipboard (or looks at the
// Wayland compositor first) again and again.
constexpr const char* kSigninWaits =
    R"("signin.watch": {"result": {"watching": [{"cli": "gh", "shape": "^Z{40}$"}]}})";

// A Unix socket that takes no connection: its queue is full, as a hung
// compositor's is.
class NeverAccepting {
 public:
  explicit NeverAccepting(const std::string& path)
      : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), 0) != 0)
      throw std::runtime_error("cannot listen at " + path);
    // The one connection a queue of length 0 holds.
    auto filler = connectUnix(path, 1s);
    if (!filler) throw std::runtime_error("cannot fill the queue of " + path);
    filler_ = std::move(*filler);
  }

 private:
  UniqueFd listener_, filler_;
};

// SIGTERM ends the program with status 0 within a few seconds whatever peer
// hangs, and the hub has the key up: the X server stopped while the code
// watcher reads the clipboard, or before the key's back end has connected;
// a Wayland compositor whose socket never accepts; a hub that stops
// answering with taps queued behind the exchange it hangs in.
TEST(KeysProgram, AStopEndsSoonWhicheverPeerHangs) {
  {
    SCOPED_TRACE("X server stopped during a clipboard read");
    test::Xvfb xvfb;
    test::TempDir dir;
    HubProgram hub(dir, R"({"code": "KeyB"})", kSigninWaits);
    auto keys = startKeys(dir, {{"DISPLAY", xvfb.display()}}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    ASSERT_TRUE(
        test::waitFor([&] { return hub.reported("ok", "") && hub.args("signin.watch").size() >= 1; }));
    test::XClient other(xvfb.display());
    other.press(test::kXB);
    ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }));
    xvfb.signal(SIGSTOP);
    std::this_thread::sleep_for(2s);  // a read every 0.7 s: one waits on the server now
    keys.signal(SIGTERM);
    EXPECT_EQ(keys.wait(10s), 0) << test::readFile(dir / "keys.err");
    EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
    xvfb.signal(SIGCONT);
  }
  {
    SCOPED_TRACE("X server stopped before the back end connects");
    test::Xvfb xvfb;
    xvfb.signal(SIGSTOP);
    test::TempDir dir;
    HubProgram hub(dir, R"({"code": "KeyB"})");
    auto keys = startKeys(dir, {{"DISPLAY", xvfb.display()}}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    // The hub hears why, rather than nothing while the program waits.
    EXPECT_TRUE(test::waitFor(
        [&] { return hub.reportedBeginning("unavailable", "Can't reach the X server: "); }, 30s))
        << test::readFile(dir / "keys.err");
    keys.signal(SIGTERM);
    EXPECT_EQ(keys.wait(10s), 0) << test::readFile(dir / "keys.err");
    xvfb.signal(SIGCONT);
  }
  {
    SCOPED_TRACE("a compositor socket that never accepts");
    test::SessionBus bus;
    test::FakePortal portal(bus.address());
    test::TempDir dir;
    std::filesystem::create_directory(dir / "rt");
    NeverAccepting compositor(dir / "rt/wayland-9");
    HubProgram hub(dir, R"({"code": "F8"})", kSigninWaits);
    auto keys = startKeys(dir,
                          {{"WAYLAND_DISPLAY", "wayland-9"},
                           {"XDG_RUNTIME_DIR", dir / "rt"},
                           {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                          {"DISPLAY", "XDG_SESSION_TYPE", "WAYLAND_SOCKET"});
    ASSERT_TRUE(
        test::waitFor([&] { return hub.reported("ok", "") && hub.args("signin.watch").size() >= 1; }));
    portal.emitShortcut(true, "talk");
    ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }));
    keys.signal(SIGTERM);
    EXPECT_EQ(keys.wait(10s), 0) << test::readFile(dir / "keys.err");
    EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
  }
  {
    SCOPED_TRACE("a hub that stops answering with taps queued");
    test::Xvfb xvfb;
    test::TempDir dir;
    HubProgram hub(dir, R"({"code": "KeyB"})");
    auto keys = startKeys(dir, {{"DISPLAY", xvfb.display()}}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }));
    hub.setMore(R"("voice.key": {"mode": "hang"})", R"({"code": "KeyB"})");
    test::XClient other(xvfb.display());
    for (int tap = 0; tap < 8; ++tap) {
      other.press(test::kXB);
      std::this_thread::sleep_for(20ms);
      other.release(test::kXB);
      std::this_thread::sleep_for(60ms);  // past the release's hold-back
    }
    ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }));
    keys.signal(SIGTERM);
    EXPECT_EQ(keys.wait(10s), 0) << test::readFile(dir / "keys.err");
    auto sent = hub.args("voice.key");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (json{{"action", "down"}}));
    EXPECT_EQ(sent.back(), (json{{"action", "up"}})) << "the hub is left with the key up";
  }
}

// The desktop's portal drops the running program's shortcut: it restarts (an
// update, a crash) and refuses the first new session, or it ends our session
// by itself. The program says the key is gone, ends the talk in progress, and
// tries again until a session holds the key; then it hears that portal alone.
TEST(KeysProgram, APortalThatDropsTheShortcutGetsTheKeyBackOnceASessionWorks) {
  for (bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "the portal restarted" : "the portal closed the session");
    test::SessionBus bus;
    std::optional<test::FakePortal> portal(std::in_place, bus.address());
    test::TempDir dir;
    HubProgram hub(dir, R"({"code": "F8"})");
    auto keys =
        startKeys(dir, {{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                  {"DISPLAY", "XDG_SESSION_TYPE"});
    ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }));
    portal->emitShortcut(true, "talk");
    ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 1; }));

    const test::PortalAnswer refuse{test::PortalAnswer::Mode::kRefuse};
    std::string_view why;
    if (restart) {
      portal.reset();
      portal.emplace(bus.address(), true,
                     std::map<std::string, test::PortalAnswer>{{"CreateSession", refuse}});
      why = kPortalRestartedText;
    } else {
      portal->answer("CreateSession", refuse);
      portal->closeLastSession();
      why = kSessionClosedText;
    }
    auto created = portal->calls("CreateSession").size();
    ASSERT_TRUE(test::waitFor([&] { return hub.reported("unavailable", std::string(why)); }))
        << test::readFile(dir / "keys.err");
    EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}))
        << "the talk ended with the dropped session";
    ASSERT_TRUE(portal->waitForCalls("CreateSession", created + 1)) << test::readFile(dir / "keys.err");
    portal->answer("CreateSession", {});
    ASSERT_TRUE(test::waitFor(
        [&] {
          auto reports = hub.args("voice.report");
          return reports.back() == json{{"app", "keys"}, {"state", "ok"}, {"detail", ""}};
        },
        30s))
        << test::readFile(dir / "keys.err");
    EXPECT_NE(test::readFile(dir / "keys.err").find(": unavailable " + notStartedText("refused by the test")),
              std::string::npos)
        << "the refused session was tried and told";

    portal->emitShortcut(true, "talk");
    portal->emitShortcut(false, "talk");
    ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 4; }));
    EXPECT_EQ(hub.args("voice.key"),
              (std::vector<json>{
                  {{"action", "down"}}, {{"action", "up"}}, {{"action", "down"}}, {{"action", "up"}}}));
    EXPECT_TRUE(keys.running());
  }
}

// The portal stack of a KDE Plasma desktop from Debian (kglobalaccel, the KDE
// portal back end and xdg-desktop-portal) on a private X server and bus, in
// folders of its own, with a recording xdg-open first on PATH.
class KdePortalStack {
 public:
  KdePortalStack(const test::Xvfb& xvfb, const test::SessionBus& bus, const test::TempDir& dir)
      : dir_(dir), peer_(bus.address()) {
    for (const char* sub : {"/rt", "/home", "/portals", "/bin"})
      std::filesystem::create_directory(dir.path() + sub);
    std::filesystem::permissions(dir / "rt", std::filesystem::perms::owner_all);
    // Only the KDE back end, whatever else is installed.
    std::filesystem::copy_file("/usr/share/xdg-desktop-portal/portals/kde.portal",
                               dir / "portals/kde.portal");
    test::writeFile(dir / "bin/xdg-open", "#!/bin/sh\necho \"$@\" >> " + (dir / "xdg-open.log") + "\n", 0755);

    test::Process::Options opts;
    opts.env = {
        {"DISPLAY", xvfb.display()},
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"XDG_RUNTIME_DIR", dir / "rt"},
        {"HOME", dir / "home"},
        {"XDG_CONFIG_HOME", dir / "home/.config"},
        {"XDG_DATA_HOME", dir / "home/.local/share"},
        {"XDG_CACHE_HOME", dir / "home/.cache"},
        {"XDG_CURRENT_DESKTOP", "KDE"},
        {"XDG_DESKTOP_PORTAL_DIR", dir / "portals"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"PATH", (dir / "bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
    opts.unset = {"WAYLAND_DISPLAY"};
    opts.stderrFile = dir / "stack.log";
    // What the portal has the bus start (its document store) lives in these
    // folders too, never in the machine's own.
    GVariantBuilder env;
    g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [k, v] : opts.env) g_variant_builder_add(&env, "{ss}", k.c_str(), v.c_str());
    std::string error;
    if (!peer_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env), &error))
      throw std::runtime_error("the test bus took no environment: " + error);
    // Started here rather than by the bus, so that they get this environment.
    for (const char* name : {"org.kde.kglobalaccel", "org.freedesktop.impl.portal.desktop.kde",
                             "org.freedesktop.portal.Desktop"})
      start(name, opts);
  }

  std::string settingsOpened() const { return test::readFile(dir_ / "xdg-open.log"); }
  // Plasma 6's kglobalacceld comes without a bus service file.
  bool plasma6() const { return !std::filesystem::exists(serviceFile("org.kde.kglobalaccel")); }

 private:
  // The program the bus would start for `name`, as its service file says.
  // KDE 6's kglobalacceld has none (its systemd user unit starts it): then
  // the program of that name in a libexec folder.
  static std::string serviceFile(const std::string& name) {
    return "/usr/share/dbus-1/services/" + name + ".service";
  }
  static std::string serviceProgram(const std::string& name) {
    std::string service = test::readFile(serviceFile(name));
    auto at = service.find("\nExec=");
    if (at != std::string::npos) {
      at += 6;
      return service.substr(at, service.find_first_of(" \n", at) - at);
    }
    if (name == "org.kde.kglobalaccel")
      for (const auto& lib : std::filesystem::directory_iterator("/usr/lib")) {
        auto program = lib.path() / "libexec/kglobalacceld";
        if (std::filesystem::exists(program)) return program;
      }
    throw std::runtime_error("no service file for " + name);
  }

  void start(const std::string& name, const test::Process::Options& opts) {
    procs_.emplace_back(std::vector<std::string>{serviceProgram(name)}, opts);
    if (!test::waitFor([&] { return peer_.nameHasOwner(name); }, 30s))
      throw std::runtime_error(name + " did not start: " + test::readFile(dir_ / "stack.log"));
  }

  const test::TempDir& dir_;
  test::BusPeer peer_;
  std::vector<test::Process> procs_;
};

TEST(KeysProgram, OnARealPlasmaPortalTheKeyReachesTheHub) {
  test::Xvfb xvfb;
  test::SessionBus bus;
  test::TempDir stackDir;
  KdePortalStack stack(xvfb, bus, stackDir);
  test::TempDir dir;
  HubProgram hub(dir, R"({"code": "F8", "ctrl": true})");
  auto keys = startKeys(dir, {{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                        {"DISPLAY", "XDG_SESSION_TYPE"});
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }, 30s)) << test::readFile(dir / "keys.err");

  constexpr std::uint8_t kXF8 = 74;
  test::XClient user(xvfb.display());
  auto tap = [&] {
    user.press(test::kXCtrl);
    user.press(kXF8);
    user.release(kXF8);
    user.release(test::kXCtrl);
  };
  // The desktop's grab may follow its answer by a moment: tap until it works.
  bool heard = false;
  for (int i = 0; i < 10 && !heard; ++i) {
    tap();
    heard = test::waitFor([&] { return hub.args("voice.key").size() >= 2; }, 2s);
  }
  ASSERT_TRUE(heard);
  EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));

  // Held for a second, while the desktop repeats Activated: one down, one up.
  auto before = hub.args("voice.key").size();
  user.press(test::kXCtrl);
  user.press(kXF8);
  std::this_thread::sleep_for(1s);
  user.release(kXF8);
  user.release(test::kXCtrl);
  ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= before + 2; }));
  std::this_thread::sleep_for(300ms);  // nothing further follows
  auto all = hub.args("voice.key");
  EXPECT_EQ(std::vector<json>(all.begin() + before, all.end()),
            (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
  EXPECT_TRUE(keys.running());
  // Plasma 5.27 binds what the session names, so no bind asks for the
  // settings page. Plasma 6 binds only on BindShortcuts, and shows its
  // shortcut settings for it.
  if (!stack.plasma6()) {
    EXPECT_EQ(stack.settingsOpened(), "");
  }
}

// On a real Wayland desktop (headless sway, run as an unprivileged user with
// the hub and the program), a code copied with wl-copy reaches the hub.
TEST(KeysProgram, ACodeCopiedOnWaylandIsHandedToTheHub) {
  test::WaylandSession session;
  std::string state = session.path("state");
  session.makeUserDir(state);
  test::writeFile(
      session.path("script.json"),
      R"({"voice.desktop": {"result": {"key": null}},)"
      R"( "signin.watch": {"result": {"watching": [{"cli": "gh", "shape": "^[A-Z]{4}-[0-9]{4}$"}]}}})");
  auto hubOpts = session.options();
  hubOpts.stdoutFile = session.path("hub.out");
  auto hub = session.run(
      {test::buildPath("tests/fakes/fakehub"), state, session.path("script.json"), state + "/hub.log"},
      hubOpts);
  ASSERT_TRUE(test::waitFor(
      [&] { return test::readFile(session.path("hub.out")).find("ready") != std::string::npos; }));

  auto copy =
      session.run({"wl-copy", "--foreground", "  ABCD-1234 "}, session.options(session.path("copy.err")));
  auto keysOpts = session.options(session.path("keys.err"));
  keysOpts.env["WRENVALE_STATE"] = state;
  auto keys = session.run({test::buildPath("keys/wrenvale-keys")}, keysOpts);

  const json want = {{"args", {{"cli", "gh"}, {"code", "ABCD-1234"}}}, {"op", "signin.code"}};
  auto handedOver = [&] {
    std::string log = test::readFile(state + "/hub.log");
    for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      if (json::parse(log.substr(at, nl - at)) == want) return true;
    return false;
  };
  ASSERT_TRUE(test::waitFor(handedOver, 30s)) << test::readFile(session.path("keys.err"));
  ASSERT_TRUE(test::waitFor([&] {
    return test::readFile(session.path("keys.err")).find("sign-in code (gh): signed in") != std::string::npos;
  }));
  EXPECT_EQ(test::readFile(session.path("keys.err")).find("ABCD-1234"), std::string::npos);
  EXPECT_TRUE(keys.running());
}

}  // namespace
}  // namespace wv::keys
