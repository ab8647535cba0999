// wrenvale-app on Wayland, on a real compositor: the window maps on the
// headless sway and follows hand-offs, and the activation token the desktop
// gives a start reaches the compositor, so that the window comes forward.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/harness.h"
#include "tests/support/wayland.h"

namespace wv::test {
namespace {

constexpr const char* kAppId = "com.wrenvale.Desktop";

class AppOnWayland : public ::testing::Test {
 protected:
  AppOnWayland() {
    session.makeUserDir(stateDir());
    // Every page reports where it moved to.
    web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
  }
  std::string stateDir() const { return session.path("state"); }

  Process::Options options(const std::string& stderrFile) const {
    auto o = session.options(stderrFile);
    o.env["WRENVALE_STATE"] = stateDir();
    o.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    // As on the X server: LeakSanitizer's exit scan crashes after WebKit ran.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    o.unset.push_back("WRENVALE_APP");
    return o;
  }

  // The stand-in hub, run as the session's user so that its socket is that
  // user's, names the test web app.
  void startHub() {
    nlohmann::json script = {
        {"app.info",
         {{"result",
           {{"appUrl", web.origin()}, {"linked", true}, {"version", "3.1"}, {"deviceId", "dev-42"}}}}}};
    writeFile(session.path("hub.json"), script.dump());
    auto o = options(session.path("hub.err"));
    o.stdoutFile = session.path("hub.out");
    hub.emplace(session.run(
        {buildPath("tests/fakes/fakehub"), stateDir(), session.path("hub.json"), session.path("hub.log")},
        o));
    ASSERT_TRUE(
        waitFor([&] { return readFile(session.path("hub.out")).find("ready") != std::string::npos; }));
  }

  Process app(const std::vector<std::string>& args, Process::Options o) {
    return session.run(appCommand(args), o);
  }
  // A second start: hands off and ends with status 0.
  void handOff(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    auto o = options(session.path("second.err"));
    for (const auto& [k, v] : env) o.env[k] = v;
    EXPECT_EQ(app(args, o).wait(20s), 0) << readFile(session.path("second.err"));
  }

  std::optional<WaylandSession::View> view(const std::string& title) const {
    for (auto& v : session.views())
      if (v.title == title) return v;
    return std::nullopt;
  }
  bool focusedOn(const std::string& title) const {
    auto f = session.focused();
    return f && f->title == title;
  }

  WaylandSession session;
  TestWebApp web;
  std::optional<Process> hub;
};

TEST_F(AppOnWayland, MapsLoadsThePageAndFollowsHandOffs) {
  startHub();
  Process running = app({}, options(session.path("app.err")));
  auto load = web.next("load", 60s);
  ASSERT_TRUE(load) << readFile(session.path("app.err"));
  EXPECT_EQ((*load)["present"], true);
  EXPECT_EQ((*load)["deviceId"], "dev-42");
  std::optional<WaylandSession::View> window;
  ASSERT_TRUE(waitFor([&] { return (window = view("Wrenvale")).has_value(); }, 30s));
  EXPECT_EQ(window->appId, kAppId);
  EXPECT_EQ(window->pid, running.pid());

  handOff({});
  handOff({"wrenvale://open?to=chat"});
  auto chat = web.next("hash");
  ASSERT_TRUE(chat);
  EXPECT_EQ((*chat)["href"], web.origin() + "/#chat");
  EXPECT_TRUE(running.running());
  EXPECT_EQ(readFile(session.path("app.err")), "");
}

TEST_F(AppOnWayland, FirstStartHandsItsTokenToTheCompositor) {
  startHub();
  auto o = options(session.path("app.err"));
  o.env["XDG_ACTIVATION_TOKEN"] = "first-start-token";
  o.env["WAYLAND_DEBUG"] = "client";
  Process running = app({}, o);
  ASSERT_TRUE(web.next("load", 60s)) << readFile(session.path("app.err"));
  // sway focuses every new window, so focus proves nothing here: the
  // protocol log shows the window being activated with the token.
  EXPECT_TRUE(waitFor(
      [&] {
        // libwayland writes an object as wl_surface@34, from 1.23 on as wl_surface#34.
        const std::string log = readFile(session.path("app.err"));
        return log.find(".activate(\"first-start-token\", wl_surface@") != std::string::npos ||
               log.find(".activate(\"first-start-token\", wl_surface#") != std::string::npos;
      },
      30s));
}

TEST_F(AppOnWayland, SecondStartWithTheLaunchersTokenComesForward) {
  startHub();
  Process running = app({}, options(session.path("app.err")));
  ASSERT_TRUE(web.next("load", 60s)) << readFile(session.path("app.err"));
  ASSERT_TRUE(waitFor([&] { return view("Wrenvale").has_value(); }, 30s));

  TokenWindow launcher(session, "Launcher");
  ASSERT_TRUE(waitFor([&] { return focusedOn("Launcher"); }, 30s)) << launcher.log();

  // Without a token the window is not required to come forward, and on sway
  // it does not: the hand-off still reaches the page.
  handOff({"wrenvale://open?to=chat"});
  ASSERT_TRUE(web.next("hash"));
  EXPECT_TRUE(focusedOn("Launcher"));

  // A key into the launcher, which then gets a token from the compositor.
  const std::string token = launcher.nextToken();
  ASSERT_FALSE(token.empty()) << launcher.log();
  handOff({"wrenvale://open?to=settings"}, {{"XDG_ACTIVATION_TOKEN", token}});
  auto settings = web.next("hash");
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["href"], web.origin() + "/#settings");
  EXPECT_TRUE(waitFor([&] { return focusedOn("Wrenvale"); }, 20s)) << "token " << token;
}

}  // namespace
}  // namespace wv::test
