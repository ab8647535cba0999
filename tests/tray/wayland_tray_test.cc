// wrenvale-app's tray on a real Wayland compositor: the test plays the tray
// host, and the activation token it hands the item brings the window forward
// over another program's window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/buspeer.h"
#include "tests/support/harness.h"
#include "tests/support/wayland.h"

namespace wv::test {
namespace {

constexpr const char* kItemIface = "org.kde.StatusNotifierItem";

class TrayOnWayland : public ::testing::Test {
 protected:
  TrayOnWayland() {
    session.makeUserDir(session.path("state"));
    // A session bus that lets both the session's user (the program) and this
    // test (the tray host, maybe root) in: a bus lets only its own user in
    // unless told otherwise.
    bus.emplace(SessionBus::Setup{.runAs = session.runAs(),
                                  .socket = session.path("shared-bus"),
                                  .openType = "session",
                                  .anyUser = true,
                                  .options = session.options(session.path("shared-bus.err"))});
  }

  Process::Options options(const std::string& stderrFile) const {
    auto o = session.options(stderrFile);
    o.env["WRENVALE_STATE"] = session.path("state");
    o.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    // LeakSanitizer's exit scan crashes after WebKit ran.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    o.unset.push_back("WRENVALE_APP");
    o.env["DBUS_SESSION_BUS_ADDRESS"] = busAddress();
    return o;
  }
  std::string busAddress() const { return "unix:path=" + session.path("shared-bus"); }

  void startHub() {
    nlohmann::json script = {{"app.info", {{"result", {{"appUrl", web.origin()}, {"linked", true}}}}}};
    writeFile(session.path("hub.json"), script.dump());
    auto o = options(session.path("hub.err"));
    o.stdoutFile = session.path("hub.out");
    hub.emplace(session.run({buildPath("tests/fakes/fakehub"), session.path("state"),
                             session.path("hub.json"), session.path("hub.log")},
                            o));
    ASSERT_TRUE(
        waitFor([&] { return readFile(session.path("hub.out")).find("ready") != std::string::npos; }));
  }

  bool focusedOn(const std::string& title) const {
    auto f = session.focused();
    return f && f->title == title;
  }
  bool itemCall(const char* method, GVariant* args) {
    std::string error;
    bool ok = bool(host->call(item, "/StatusNotifierItem", kItemIface, method, args, &error));
    EXPECT_TRUE(ok) << method << ": " << error;
    return ok;
  }

  WaylandSession session;
  std::optional<SessionBus> bus;
  TestWebApp web;
  std::optional<Process> hub;
  std::optional<FakeWatcher> watcher;
  std::optional<BusPeer> host;
  std::string item;
};

TEST_F(TrayOnWayland, TheHostsTokenBringsTheWindowForwardAndNoTokenLeavesTheFocus) {
  web.page("/", "");
  startHub();
  watcher.emplace(busAddress());
  host.emplace(busAddress());
  Process app = session.run(appCommand({}), options(session.path("app.err")));
  ASSERT_TRUE(watcher->waitForRegistrations(1)) << readFile(session.path("app.err"));
  item = watcher->registrations().front();
  ASSERT_TRUE(web.next("load", 60s)) << readFile(session.path("app.err"));
  ASSERT_TRUE(waitFor([&] { return focusedOn("Wrenvale"); }, 30s));

  TokenWindow panel(session, "Panel");
  ASSERT_TRUE(waitFor([&] { return focusedOn("Panel"); }, 30s)) << panel.log();

  // A click without a token: the window is shown, but the focus stays.
  ASSERT_TRUE(itemCall("Activate", g_variant_new("(ii)", 0, 0)));
  EXPECT_FALSE(waitFor([&] { return !focusedOn("Panel"); }, 3s));

  // The compositor issues a token for the focused window; the host hands it
  // over just before it activates the item.
  const std::string token = panel.nextToken();
  ASSERT_FALSE(token.empty()) << panel.log();
  ASSERT_TRUE(itemCall("ProvideXdgActivationToken", g_variant_new("(s)", token.c_str())));
  ASSERT_TRUE(itemCall("Activate", g_variant_new("(ii)", 0, 0)));
  EXPECT_TRUE(waitFor([&] { return focusedOn("Wrenvale"); }, 20s)) << "token " << token;
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace wv::test
