// The window module under a real X server with the real WebKitGTK: what the
// page sees, where links go, which permissions it gets, and the commands
// other threads send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "tests/shell/window_fixture.h"

// Launch values are written as designated initialisers naming only what a test sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

TEST_F(Window, AppPageGetsTheFrozenBridgeAndItsFrameNone) {
  web.page("/", R"(<iframe src="/frame"></iframe>)");
  web.page("/frame", "");
  start({.version = "2.0 \"beta\" \\ C:\\x", .lbPort = 4100, .lbHash = "h4sh", .device = "dev-1234"});
  // The frame loads first (load fires in the frame before the parent).
  std::optional<nlohmann::json> frame, top;
  for (int i = 0; i < 2; ++i) {
    auto r = web.next("load");
    ASSERT_TRUE(r) << "page did not load";
    ((*r)["href"] == web.origin() + "/frame" ? frame : top) = r;
  }
  ASSERT_TRUE(top && frame);
  EXPECT_EQ((*frame)["present"], false);
  EXPECT_EQ((*top)["present"], true);
  EXPECT_EQ((*top)["frozen"], true);
  EXPECT_EQ((*top)["platform"], "linux");
  EXPECT_EQ((*top)["version"], "2.0 \"beta\" \\ C:\\x");
  EXPECT_EQ((*top)["lb"], (nlohmann::json{{"port", 4100}, {"hash", "h4sh"}}));
  EXPECT_EQ((*top)["deviceId"], "dev-1234");
  EXPECT_EQ((*top)["openExternal"], "function");
}

TEST_F(Window, MissingValuesReadAsEmptyOrNull) {
  web.page("/", "");
  start({.version = std::nullopt, .lbPort = 0, .lbHash = "h4sh", .device = std::nullopt});
  auto r = web.next("load");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["version"], "");
  EXPECT_TRUE((*r)["lb"].is_null());
  EXPECT_TRUE((*r)["deviceId"].is_null());
}

TEST_F(Window, PortWithoutHashPublishesNoHandOver) {
  web.page("/", "");
  start({.version = "", .lbPort = 4100, .lbHash = "", .device = ""});
  auto r = web.next("load");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["version"], "");
  EXPECT_TRUE((*r)["lb"].is_null());
  EXPECT_TRUE((*r)["deviceId"].is_null());
}

TEST_F(Window, ScriptNavigationToAnotherSiteLoadsInTheWindowWithoutBridge) {
  web.page("/", "<script>setTimeout(function () { location.href = '" + web.otherOrigin() +
                    "/other'; }, 100);</script>");
  web.page("/other", "");
  start({});
  auto app = web.next("load");
  ASSERT_TRUE(app);
  EXPECT_EQ((*app)["present"], true);
  auto other = web.next("load");
  ASSERT_TRUE(other) << "a script navigation without gesture must load in the window";
  EXPECT_EQ((*other)["href"], web.otherOrigin() + "/other");
  EXPECT_EQ((*other)["present"], false);
  EXPECT_TRUE(desk.opened().empty());
}

// Three blocks the test clicks like a user: a tel link, a link to another
// site, and a button that opens an app page with window.open.
constexpr const char* kLinksPage = R"HTML(
<style>body{margin:0} a,button{position:absolute;left:0;width:400px;height:150px;display:block}</style>
<a id="tel" href="tel:+15550100" style="top:0">call</a>
<a id="ext" href="https://elsewhere.example/clicked" style="top:200px">elsewhere</a>
<button id="app" style="top:400px" onclick="window.open('/opened')">open</button>
<script>
var d = window.wrenvaleDesktop;
d.openExternal(42);
d.openExternal("javascript:alert(1)");
d.openExternal("file:///etc/passwd");
d.openExternal("mailto:team@example.org");
window.open("https://elsewhere.example/popup");
</script>)HTML";

TEST_F(Window, ForeignAddressesGoToTheDefaultHandlerAndThePageStays) {
  web.page("/", kLinksPage);
  web.page("/opened", "");
  start({});
  ASSERT_TRUE(web.next("load"));
  unsigned w = window();
  // Scripted opens: the mail address and the popup reach the handler.
  auto has = [&](const std::string& url) {
    auto o = desk.opened();
    return std::find(o.begin(), o.end(), url) != o.end();
  };
  EXPECT_TRUE(
      waitFor([&] { return has("mailto:team@example.org") && has("https://elsewhere.example/popup"); }, 20s));
  clickIn(desk.display(), w, 200, 75);   // tel:
  clickIn(desk.display(), w, 200, 275);  // another site
  EXPECT_TRUE(waitFor([&] { return has("https://elsewhere.example/clicked"); }, 20s));
  auto opened = desk.opened();
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://elsewhere.example/clicked",
                                              "https://elsewhere.example/popup", "mailto:team@example.org"}));
  // The page did not move: the next load is the app page window.open asks for.
  clickIn(desk.display(), w, 200, 475);
  auto next = web.next("load");
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["href"], web.origin() + "/opened");
  EXPECT_EQ(windows().size(), 1u) << "window.open must not open a second window";
  std::string log = readFile(desk.path("stderr"));
  EXPECT_NE(log.find(" open 42"), std::string::npos) << log;
  EXPECT_NE(log.find(" open javascript:alert(1)"), std::string::npos) << log;
}

// A page of another site tries the bridge's channel every way a page can:
// posting to it directly, dispatching the bridge's event on its own document
// and on its parent's. Each address names the page and the way.
std::string foreignAttempts(const std::string& tag) {
  return R"HTML(<script>
var url = "https://elsewhere.example/)HTML" +
         tag + R"HTML(";
var w = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wrenvaleDesktop;
try { w.postMessage("open:" + url + "-direct"); } catch (e) {}
document.dispatchEvent(new CustomEvent("wrenvale-desktop-open", {detail: url + "-event"}));
try {
  parent.document.dispatchEvent(new parent.CustomEvent("wrenvale-desktop-open", {detail: url + "-parent"}));
} catch (e) {}
report("tried", {channel: !!w});
</script>)HTML";
}

class Bridge : public Window {
 protected:
  // Neither the default handler nor the log saw any of the page's addresses.
  void expectNothingFrom(const std::string& tag) {
    for (const auto& url : desk.opened()) EXPECT_EQ(url.find(tag), std::string::npos) << url;
    EXPECT_EQ(log().find("elsewhere.example/" + tag), std::string::npos) << log();
  }
};

TEST_F(Bridge, ForeignPageReachedByScriptOpensNothing) {
  web.page("/", "<script>setTimeout(function () { location.href = '" + web.otherOrigin() +
                    "/foreign'; }, 100);</script>");
  web.page("/foreign", foreignAttempts("foreign"));
  start({});
  auto tried = web.next("tried");
  ASSERT_TRUE(tried) << log();
  EXPECT_EQ((*tried)["channel"], false);
  std::this_thread::sleep_for(2s);
  expectNothingFrom("foreign");
  // The window's own line ("wrenvale-app: YYYY/MM/DD HH:MM:SS open …"), not
  // some other program's "open".
  const std::string text = log();
  const std::string prefix = "wrenvale-app: ", open = "open ";
  const std::size_t stamp = std::string("2026/12/18 08:55:07 ").size();
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    EXPECT_NE(text.substr(std::min(text.size(), at + prefix.size() + stamp), open.size()), open) << text;
}

TEST_F(Bridge, ForeignFrameOpensNothingWhileItsAppPageStillCan) {
  // The app page asks once the frame's attempts have run.
  web.page("/", R"HTML(<iframe src=")HTML" + web.otherOrigin() +
                    R"HTML(/frame" onload="wrenvaleDesktop.openExternal('https://elsewhere.example/app')">
</iframe>)HTML");
  web.page("/frame", foreignAttempts("frame"));
  start({});
  auto tried = web.next("tried");
  ASSERT_TRUE(tried) << log();
  EXPECT_EQ((*tried)["href"], web.otherOrigin() + "/frame");
  EXPECT_TRUE(waitFor([&] { return !desk.opened().empty(); }, 20s)) << log();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(desk.opened(), std::vector<std::string>{"https://elsewhere.example/app"});
  EXPECT_NE(log().find(" open https://elsewhere.example/app"), std::string::npos) << log();
  // With the display's startup id, so the browser may come to the front.
  ASSERT_EQ(desk.openTokens().size(), 1u);
  EXPECT_NE(desk.openTokens()[0].find("_TIME"), std::string::npos) << desk.openTokens()[0];
  expectNothingFrom("frame");
}

// A click anywhere asks for the microphone and camera, the position and
// notifications (WebKit refuses notifications by itself unless a user gesture
// asks), and the page reports how each ended: "granted", or the refusal it
// sees. A denied media request fails with NotAllowedError; geolocation tells
// a refusal (PERMISSION_DENIED) from a granted request that finds no position.
constexpr const char* kPermissionsPage = R"HTML(
<button style="position:absolute;left:0;top:0;width:100%;height:100%" onclick="ask()">ask</button>
<script>
function ask() {
  var media = navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(function (s) {
    s.getTracks().forEach(function (t) { t.stop(); });
    return "granted";
  }, function (e) { return e.name; });
  var geo = new Promise(function (resolve) {
    navigator.geolocation.getCurrentPosition(function () { resolve("granted"); }, function (e) {
      resolve(e.code === e.PERMISSION_DENIED ? "denied" : "error " + e.code);
    }, {timeout: 5000});
  });
  Promise.all([media, geo, Notification.requestPermission()]).then(function (r) {
    report("permissions", {media: r[0], geo: r[1], notify: r[2]});
  });
}
</script>)HTML";

class Permissions : public Window {
 protected:
  using Answers = std::map<std::string, std::string>;
  // Waits for `url` to load, clicks, and returns how the page's requests ended.
  Answers askOn(const std::string& url) {
    for (;;) {
      auto load = web.next("load");
      if (!load) return {{"error", "no load of " + url}};
      if ((*load)["href"] == url) break;
    }
    clickIn(desk.display(), window(), 200, 200);
    auto r = web.next("permissions");
    if (!r) return {{"error", "no answer"}};
    return {{"media", (*r)["media"]}, {"geo", (*r)["geo"]}, {"notify", (*r)["notify"]}};
  }
};

TEST_F(Permissions, AppPageMayUseMicrophoneAndCameraButNothingElse) {
  web.page("/", kPermissionsPage);
  start({});
  EXPECT_EQ(askOn(web.origin() + "/"),
            (Answers{{"media", "granted"}, {"geo", "denied"}, {"notify", "denied"}}));
}

// The decision follows the page the view shows now, not the one it started on.
TEST_F(Permissions, PageOfAnotherOriginGetsNothing) {
  web.page("/", "<script>location.href = '" + web.otherOrigin() + "/perm';</script>");
  web.page("/perm", kPermissionsPage);
  start({});
  EXPECT_EQ(askOn(web.otherOrigin() + "/perm"),
            (Answers{{"media", "NotAllowedError"}, {"geo", "denied"}, {"notify", "denied"}}));
}

TEST_F(Window, HiddenStartLoadsThePageAndPresentShowsItMaximised) {
  web.page("/", "");
  start({.hasTray = 1, .startHidden = 1});
  ASSERT_TRUE(web.next("load"));
  EXPECT_TRUE(windows().empty());
  send("present");
  unsigned w = window();
  auto state = wmState(desk.display(), w);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), state.end());
}

TEST_F(Window, NavigateLoadsOnlyAppAddressesAndAlwaysShows) {
  web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
  start({.hasTray = 1, .startHidden = 1});
  ASSERT_TRUE(web.next("load"));
  send("navigate " + web.otherOrigin() + "/");
  window();
  send("navigate " + web.origin() + "/#chat");
  auto r = web.next("hash");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["href"], web.origin() + "/#chat");
  for (const auto& report : web.all())
    EXPECT_EQ(report["href"].get<std::string>().find(web.otherOrigin()), std::string::npos);
}

TEST_F(Window, ClosingWithoutTrayEndsTheLoop) {
  web.page("/", "");
  start({});
  ASSERT_TRUE(web.next("load"));
  ASSERT_TRUE(closeWindow(desk.display(), window()));
  EXPECT_TRUE(returned());
  EXPECT_EQ(host->wait(10s), 0);
}

TEST_F(Window, ClosingWithTrayHidesAndQuitEnds) {
  web.page("/", "");
  start({.hasTray = 1});
  ASSERT_TRUE(web.next("load"));
  ASSERT_TRUE(closeWindow(desk.display(), window()));
  EXPECT_TRUE(waitFor([&] { return windows().empty(); }));
  EXPECT_TRUE(host->running());
  send("quit");
  EXPECT_TRUE(returned());
}

}  // namespace
}  // namespace wv::test
