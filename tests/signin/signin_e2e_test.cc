// Linking and the hand-over listener in the real program: wrenvale-app under
// Xvfb with the stand-in hub program, a stand-in pairing tool on PATH, a
// stand-in notification service on the session's bus, and a web app on
// 127.0.0.1 whose pages report back.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "app/signin/soup.h"
#include "common/envfile.h"
#include "common/gobj.h"
#include "tests/fakes/notifications.h"
#include "tests/support/harness.h"

namespace wv::test {
namespace {

class SigninE2E : public ::testing::Test {
 protected:
  // The hub says the computer is not linked and names `appUrl` as the app.
  void startHub(const std::string& appUrl) {
    nlohmann::json script = {{"app.info", {{"result", {{"appUrl", appUrl}, {"linked", false}}}}}};
    hub.emplace(desk.startHub(script));
  }
  // The stand-in pairing tool runs `body` (shell).
  void pairingTool(const std::string& body) { writeFile(desk.path("wrenvale"), "#!/bin/sh\n" + body, 0755); }

  Process runApp() {
    auto o = desk.options(desk.path("app.err"));
    o.env["PATH"] = desk.path("") + ":" + getEnv("PATH");
    return Process({buildPath("app/wrenvale-app")}, o);
  }

  TestDesktop desk;
  FakeNotifications notices{desk.options().env.at("DBUS_SESSION_BUS_ADDRESS"), {"actions"}};
  TestWebApp web;
  std::optional<Process> hub;
};

TEST_F(SigninE2E, PairingLinkIsLoadedAndItsOriginBecomesTheApp) {
  // The hub names another origin; the link's origin must win.
  startHub(web.otherOrigin());
  const std::string link = web.origin() + "/pair#code-42";
  pairingTool("echo 'Linking this computer…'\necho 'Open " + link + " to finish' >&2\n");
  web.page("/pair", "");
  Process app = runApp();

  auto load = web.next("load");
  ASSERT_TRUE(load) << readFile(desk.path("app.err"));
  EXPECT_EQ((*load)["href"], link);
  // The bridge is given only to pages of the launch record's origin.
  ASSERT_EQ((*load)["present"], true) << load->dump();
  ASSERT_TRUE((*load)["lb"].is_object()) << load->dump();
  int port = (*load)["lb"]["port"];
  std::string hash = (*load)["lb"]["hash"];
  EXPECT_GT(port, 0);
  EXPECT_EQ(hash.size(), 43u);

  // The listener sends a sign-in on to the paired origin.
  const std::string id = "abcdefghijklmnopqrstuvwxyz";
  const std::string reqHash(43, 'h');
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/approve?id=" + id + "&hash=" + reqHash;
  auto reply = app::soupGet(url);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 302);
  std::string location;
  for (const auto& [name, value] : reply->headers)
    if (name == "Location") location = value;
  EXPECT_TRUE(RE2::FullMatch(
      location, RE2::QuoteMeta(web.origin() + "/desktop-signin#" + id + "." + reqHash + ".n") + "[\\w-]{43}"))
      << location;
  EXPECT_TRUE(notices.calls().empty());
  EXPECT_TRUE(app.running());
}

TEST_F(SigninE2E, FailedPairingIsLoggedAndNotifiedAndTheWindowOpensAtTheApp) {
  startHub(web.origin());
  pairingTool("echo 'no network'\necho 'giving up' >&2\nexit 1\n");
  web.page("/", "");
  Process app = runApp();

  auto load = web.next("load");
  ASSERT_TRUE(load) << readFile(desk.path("app.err"));
  EXPECT_EQ((*load)["href"], web.origin() + "/");
  const std::string message = "the pairing ended without a link: no network giving up";
  auto notice = notices.waitForCall(1);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Wrenvale could not link this computer");
  EXPECT_EQ(notice->body, message);
  const std::string log = readFile(desk.path("app.err"));
  EXPECT_TRUE(
      RE2::PartialMatch(log, "(?m)^wrenvale-app: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d linking: " +
                                 RE2::QuoteMeta(message) + "$"))
      << log;
  EXPECT_EQ(log.find("hand-over address"), std::string::npos) << log;
}

}  // namespace
}  // namespace wv::test
