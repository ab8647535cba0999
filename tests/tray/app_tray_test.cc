// wrenvale-app with and without a tray host: the real program under Xvfb
// with a private bus, the stand-in hub program and a stand-in watcher.
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/buspeer.h"
#include "tests/support/harness.h"

namespace wv::test {
namespace {

using namespace std::chrono_literals;

class AppTray : public ::testing::Test {
 protected:
  void SetUp() override {
    web.page("/", "");
    nlohmann::json script = {{"app.info", {{"result", {{"appUrl", web.origin()}, {"linked", true}}}}}};
    hub.emplace(desk.startHub(script));
  }

  Process run(const std::vector<std::string>& args) {
    return Process(appCommand(args), desk.options(desk.path("app.err")));
  }
  std::string busAddress() const { return desk.options().env.at("DBUS_SESSION_BUS_ADDRESS"); }
  bool windowShown() const { return !visibleWindows(desk.display(), "Wrenvale").empty(); }

  TestDesktop desk;
  TestWebApp web;
  std::optional<Process> hub;
};

TEST_F(AppTray, BackgroundStartWithoutTrayHostEndsAtOnce) {
  Process app = run({"--background"});
  EXPECT_EQ(app.wait(10s), 0);
  EXPECT_EQ(readFile(desk.path("app.err")), "");
  EXPECT_FALSE(web.next("load", 1s)) << "no window was made";
}

TEST_F(AppTray, TrayHoldsTheHiddenWindowUntilClose) {
  FakeWatcher watcher(busAddress());
  BusPeer client(busAddress());
  Process app = run({"--background"});
  ASSERT_TRUE(watcher.waitForRegistrations(1)) << readFile(desk.path("app.err"));
  const std::string item = watcher.registrations().front();

  // Started hidden: the page loads, no window shows.
  ASSERT_TRUE(web.next("load"));
  EXPECT_FALSE(windowShown());

  // A click on the icon brings the window.
  ASSERT_TRUE(client.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 0, 0)));
  ASSERT_TRUE(waitFor([&] { return windowShown(); }));

  // Closing it only hides it while the tray runs.
  const unsigned window = visibleWindows(desk.display(), "Wrenvale").front();
  ASSERT_TRUE(closeWindow(desk.display(), window));
  ASSERT_TRUE(waitFor([&] { return !windowShown(); }));
  EXPECT_TRUE(app.running());

  // "Close Wrenvale Desktop" (item 7) ends the program and takes the icon away.
  std::string error;
  ASSERT_TRUE(client.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", 7, "clicked", g_variant_new_int32(0), 0u), &error))
      << error << "; running: " << app.running() << "; " << readFile(desk.path("app.err"));
  EXPECT_EQ(app.wait(20s), 0);
  EXPECT_FALSE(client.nameHasOwner(item));
}

// Quitting from the tray while the hub hangs: nothing the program owns waits
// out the hub's silence (a hub exchange may take 5 s, the watchdog's 10 s).
TEST_F(AppTray, CloseEndsAtOnceWhileTheHubHangs) {
  FakeWatcher watcher(busAddress());
  BusPeer client(busAddress());
  Process app = run({});
  ASSERT_TRUE(watcher.waitForRegistrations(1)) << readFile(desk.path("app.err"));
  ASSERT_TRUE(web.next("load"));
  const std::string item = watcher.registrations().front();

  // From now on the hub reads every request and never answers; the tray's
  // next status check is then left hanging.
  const std::size_t seen = readFile(desk.path("hub.log")).size();
  writeFile(desk.path("hub.json"), R"({"*": {"mode": "hang"}})");
  ASSERT_TRUE(waitFor([&] { return readFile(desk.path("hub.log")).size() > seen; }, 30s));

  const auto begin = std::chrono::steady_clock::now();
  std::string error;
  ASSERT_TRUE(client.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", 7, "clicked", g_variant_new_int32(0), 0u), &error))
      << error;
  EXPECT_EQ(app.wait(20s), 0) << readFile(desk.path("app.err"));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s) << readFile(desk.path("app.err"));
}

}  // namespace
}  // namespace wv::test
