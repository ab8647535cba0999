// The session bus dies and a new one starts on the same address, under the
// real programs: wrenvale-app with its tray item on the bus, and
// wrenvale-keys holding the key through the desktop portal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "tests/fakes/fakehub.h"
#include "tests/fakes/portal.h"
#include "tests/shell/harness.h"
#include "tests/tray/buspeer.h"

namespace wv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// CPU seconds the process uses over a few seconds of waiting; a program that
// spins on a dead connection uses them all.
double cpuWhileWaiting(pid_t pid) {
  const double before = cpuSeconds(pid);
  std::this_thread::sleep_for(5s);
  return cpuSeconds(pid) - before;
}

TEST(BusRestart, TheTrayedAppOutlivesItsBusAndAnswersTheNextHandOffs) {
  TestDesktop desk;
  TestWebApp web;
  web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
  Process hub = desk.startHub({{"app.info", {{"result", {{"appUrl", web.origin()}, {"linked", true}}}}}});
  const std::string bus = desk.options().env.at("DBUS_SESSION_BUS_ADDRESS");
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{buildPath("app/wrenvale-app")};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process(argv, desk.options(desk.path("app.err")));
  };
  auto windowShown = [&] { return !visibleWindows(desk.display(), "Wrenvale").empty(); };

  // Started hidden in the tray, as at log-in.
  std::optional<FakeWatcher> watcher(std::in_place, bus);
  Process app = run({"--background"});
  ASSERT_TRUE(watcher->waitForRegistrations(1)) << readFile(desk.path("app.err"));
  ASSERT_TRUE(web.next("load"));
  ASSERT_FALSE(windowShown());

  desk.restartBus();
  watcher.reset();

  // A second start brings the hidden window, a deep link opens its place.
  EXPECT_EQ(run({}).wait(30s), 0);
  EXPECT_TRUE(waitFor(windowShown, 30s));
  EXPECT_EQ(run({"wrenvale://open?to=chat"}).wait(30s), 0);
  auto chat = web.next("hash");
  ASSERT_TRUE(chat);
  EXPECT_EQ((*chat)["href"], web.origin() + "/#chat");

  EXPECT_LT(cpuWhileWaiting(app.pid()), 1.0) << "CPU seconds over 5 s of waiting";
  EXPECT_TRUE(app.running());
  // Losing the bus is not an error of the program's: nothing is logged.
  EXPECT_EQ(readFile(desk.path("app.err")), "");
}

TEST(BusRestart, TheKeyHeldThroughThePortalIsLetGoWhenTheBusDies) {
  SessionBus bus;
  std::optional<FakePortal> portal(std::in_place, bus.address());
  TempDir state;
  FakeHub hub(state.path());
  hub.on("voice.desktop", HubReply::ok(R"({"key": {"code": "F8"}})"));
  auto argsOf = [&](const std::string& op) {
    std::vector<json> out;
    for (const auto& line : hub.requests()) {
      auto r = json::parse(line, nullptr, false);
      if (r.is_object() && r.value("op", "") == op) out.push_back(r["args"]);
    }
    return out;
  };
  auto lastReport = [&] {
    auto reports = argsOf("voice.report");
    return reports.empty() ? json::object() : reports.back();
  };
  auto keyActions = [&] {
    std::vector<std::string> out;
    for (const auto& a : argsOf("voice.key")) out.push_back(a.value("action", ""));
    return out;
  };
  Process::Options o;
  o.env = {{"WAYLAND_DISPLAY", "wayland-9"},
           {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
           {"WRENVALE_STATE", state.path()},
           {"HOME", state.path()}};
  o.unset = {"DISPLAY", "XDG_SESSION_TYPE"};
  o.stderrFile = state / "keys.err";
  Process keys({buildPath("keys/wrenvale-keys")}, o);
  ASSERT_TRUE(waitFor([&] { return lastReport().value("state", "") == "ok"; }, 30s))
      << readFile(state / "keys.err");
  ASSERT_EQ(portal->calls("BindShortcuts").size(), 1u);

  portal->emitShortcut(true, "talk");
  ASSERT_TRUE(waitFor([&] { return keyActions().size() == 1; }, 30s));
  bus.restart();
  portal.reset();

  // No release can come from the dead bus: the program lets go itself.
  EXPECT_TRUE(waitFor([&] { return keyActions().size() >= 2; }, 30s)) << readFile(state / "keys.err");
  EXPECT_EQ(keyActions(), (std::vector<std::string>{"down", "up"}));
  EXPECT_LT(cpuWhileWaiting(keys.pid()), 1.0) << "CPU seconds over 5 s of waiting";
  EXPECT_TRUE(keys.running());
  EXPECT_NE(readFile(state / "keys.err")
                .find("global shortcuts: the session bus connection was lost; the key works again once "
                      "wrenvale-keys restarts\n"),
            std::string::npos)
      << readFile(state / "keys.err");

  // Its main loop still follows the hub: a new key fails at once on the
  // closed connection rather than waiting on it.
  hub.on("voice.desktop", HubReply::ok(R"({"key": {"code": "F9"}})"));
  EXPECT_TRUE(waitFor(
      [&] {
        auto r = lastReport();
        return r.value("state", "") == "unavailable" &&
               r.value("detail", "").starts_with("The desktop’s global shortcuts didn’t start: ");
      },
      30s))
      << readFile(state / "keys.err");
}

}  // namespace
}  // namespace wv::test
