// The desktop misbehaves under the real programs: the session bus dies and a
// new one starts on the same address (under wrenvale-app's tray item, and
// under wrenvale-keys holding the key through the desktop portal), and the
// disk refuses wrenvale-app its own folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "keys/portal.h"
#include "tests/fakes/fakehub.h"
#include "tests/fakes/portal.h"
#include "tests/support/buspeer.h"
#include "tests/support/harness.h"

namespace wv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// CPU seconds the process uses over a few seconds of waiting; a program that
// spins on a dead connection or a failing write uses them all.
double cpuWhileWaiting(pid_t pid) {
  const double before = cpuSeconds(pid);
  std::this_thread::sleep_for(5s);
  return cpuSeconds(pid) - before;
}

// Lines of the program's own in its standard error, which WebKit's processes
// share.
std::vector<std::string> ownLines(const std::string& log) {
  std::vector<std::string> out;
  for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
    if (log.compare(at, 14, "wrenvale-app: ") == 0) out.push_back(log.substr(at, nl - at));
  return out;
}

// wrenvale-app on a private desktop, with the stand-in hub naming a test web
// app whose page reports its hash changes.
class AppFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
    hub.emplace(desk.startHub({{"app.info", {{"result", {{"appUrl", web.origin()}, {"linked", true}}}}}}));
  }
  Process run(const std::vector<std::string>& args) {
    return Process(appCommand(args), desk.options(desk.path("app.err")));
  }
  std::string busAddress() const { return desk.options().env.at("DBUS_SESSION_BUS_ADDRESS"); }
  bool windowShown() const { return !visibleWindows(desk.display(), "Wrenvale").empty(); }
  // A deep link handed off to the running instance opens its place.
  void expectDeepLinkOpens() {
    EXPECT_EQ(run({"wrenvale://open?to=chat"}).wait(30s), 0);
    auto chat = web.next("hash");
    ASSERT_TRUE(chat) << readFile(desk.path("app.err"));
    EXPECT_EQ((*chat)["href"], web.origin() + "/#chat");
  }

  TestDesktop desk;
  TestWebApp web;
  std::optional<Process> hub;
};

TEST_F(AppFaults, BusRestartUnderTheTrayBringsTheItemBackAndLeavesTheAppAnsweringHandOffs) {
  // Started hidden in the tray, as at log-in.
  std::optional<FakeWatcher> watcher(std::in_place, busAddress());
  Process app = run({"--background"});
  ASSERT_TRUE(watcher->waitForRegistrations(1)) << readFile(desk.path("app.err"));
  ASSERT_TRUE(web.next("load"));
  ASSERT_FALSE(windowShown());

  desk.restartBus();
  watcher.reset();

  // The item comes back to the new bus and registers with its watcher.
  watcher.emplace(busAddress());
  ASSERT_TRUE(watcher->waitForRegistrations(1)) << readFile(desk.path("app.err"));
  BusPeer host(busAddress());
  GVar title = host.property(watcher->registrations().front(), "/StatusNotifierItem",
                             "org.kde.StatusNotifierItem", "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Wrenvale");

  // A second start brings the hidden window, a deep link opens its place.
  EXPECT_EQ(run({}).wait(30s), 0);
  EXPECT_TRUE(waitFor([&] { return windowShown(); }, 30s));
  expectDeepLinkOpens();

  EXPECT_LT(cpuWhileWaiting(app.pid()), 1.0) << "CPU seconds over 5 s of waiting";
  EXPECT_TRUE(app.running());
  // The tray says once that the bus went and once that it is back, and the
  // program logs nothing else.
  auto lines = ownLines(readFile(desk.path("app.err")));
  ASSERT_EQ(lines.size(), 2u) << readFile(desk.path("app.err"));
  EXPECT_NE(lines[0].find(" tray: the session bus went away ("), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("); the icon comes back with it"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" tray: the session bus is back; the icon is on it again"), std::string::npos)
      << lines[1];
}

// A file sits where each of the program's own folders belongs: the web
// view's data folder (where the help page goes too), its cache folder and
// the tray's icon folder, so that creating them or anything in them fails
// (ENOTDIR) whoever runs the test, root included.
TEST_F(AppFaults, RefusedFoldersLeaveTheAppShowingThePageAndAnsweringHandOffs) {
  const std::string dataDir = desk.home() + "/.local/share/wrenvale-app";
  const std::string cacheDir = desk.home() + "/.cache/wrenvale-app";
  const std::string iconsDir = desk.runtimeDir() + "/wrenvale-app";
  for (const auto& dir : {desk.home() + "/.local/share", desk.home() + "/.cache"})
    std::filesystem::create_directories(dir);
  for (const auto& path : {dataDir, cacheDir, iconsDir}) writeFile(path, "", 0444);

  FakeWatcher watcher(busAddress());
  Process app = run({});
  ASSERT_TRUE(web.next("load", 60s)) << readFile(desk.path("app.err"));
  EXPECT_TRUE(waitFor([&] { return windowShown(); }, 30s));

  // The tray shows its icon from the pixels it publishes.
  ASSERT_TRUE(watcher.waitForRegistrations(1)) << readFile(desk.path("app.err"));
  BusPeer host(busAddress());
  const std::string item = watcher.registrations().front();
  GVar themePath = host.property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconThemePath");
  ASSERT_TRUE(themePath);
  EXPECT_STREQ(g_variant_get_string(themePath.get(), nullptr), "");
  GVar pixmaps = host.property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
  ASSERT_TRUE(pixmaps);
  EXPECT_EQ(g_variant_n_children(pixmaps.get()), 1u);

  expectDeepLinkOpens();
  EXPECT_LT(cpuWhileWaiting(app.pid()), 1.0) << "CPU seconds over 5 s of waiting";
  EXPECT_TRUE(app.running());
  // One line for each folder it could not make, naming it and what is lost.
  const std::string log = readFile(desk.path("app.err"));
  for (const auto& text :
       {"web view folder: mkdir " + dataDir + ": Not a directory (the page's data is not kept)\n",
        "web view folder: mkdir " + cacheDir + ": Not a directory (nothing is cached)\n",
        "tray: icon folder: mkdir " + iconsDir + "/icons/",
        std::string(": Not a directory (the icon goes as pixels only)\n")})
    EXPECT_NE(log.find(text), std::string::npos) << text << " in\n" << log;
  EXPECT_EQ(ownLines(log).size(), 3u) << log;
}

TEST(KeysFaults, BusRestartUnderThePortalLetsGoOfTheHeldKeyAndSetsItAgain) {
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
  portal.emplace(bus.address());

  // No release can come from the dead bus: the program lets go itself, says
  // why the key is gone, and sets it again on the portal of the new bus.
  EXPECT_TRUE(waitFor([&] { return keyActions().size() >= 2; }, 30s)) << readFile(state / "keys.err");
  EXPECT_EQ(keyActions(), (std::vector<std::string>{"down", "up"}));
  EXPECT_TRUE(waitFor([&] { return lastReport().value("detail", "") == wv::keys::kBusLostText; }, 30s))
      << readFile(state / "keys.err");
  EXPECT_EQ(lastReport().value("state", ""), "unavailable");
  EXPECT_NE(readFile(state / "keys.err")
                .find(std::string(R"(key {"code": "F8"}: unavailable )") +
                      std::string(wv::keys::kBusLostText) + "\n"),
            std::string::npos)
      << readFile(state / "keys.err");
  ASSERT_TRUE(portal->waitForCalls("BindShortcuts", 1)) << readFile(state / "keys.err");
  EXPECT_TRUE(waitFor([&] { return lastReport().value("state", "") == "ok"; }, 30s))
      << readFile(state / "keys.err");
  EXPECT_LT(cpuWhileWaiting(keys.pid()), 1.0) << "CPU seconds over 5 s of waiting";
  EXPECT_TRUE(keys.running());

  portal->emitShortcut(true, "talk");
  portal->emitShortcut(false, "talk");
  EXPECT_TRUE(waitFor([&] { return keyActions().size() >= 4; }, 30s));
  EXPECT_EQ(keyActions(), (std::vector<std::string>{"down", "up", "down", "up"}));
}

}  // namespace
}  // namespace wv::test
