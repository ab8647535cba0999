/*
 * Checks how the app picks the origin it opens, what it reads from the hub's app.info answer, and
 * which step a start takes from that. Most tests feed fixed texts straight to the decision
 * functions. One test runs a FakeHub on a temporary state directory, so the same rules are seen
 * through hubSnapshot and a real socket. That test steers the code through process-wide
 * environment variables, which have to be set before the snapshot is taken and are removed
 * afterwards. The last test shares one CurrentApp between two threads.
 */
#include "app/hub/origin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/hub/hub.h"
#include "app/instance/startplan.h"
#include "tests/fakes/fakehub.h"
#include "tests/support/desktop.h"

using namespace wv;
using namespace wv::app;
using wv::test::FakeHub;
using wv::test::HubReply;
using wv::test::TempDir;

TEST(ValidApp, AcceptsAndNormalises) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"  http://localhost:8080/ ", "http://localhost:8080"},
      {"https://127.0.0.1:8080///", "https://127.0.0.1:8080"},
      {"HTTPS://127.0.0.1", "https://127.0.0.1"},
      {"https://[::1]:8080", "https://[::1]:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"https://app.example.org", "https://app.example.org"},
      {"https://Example.ORG:0443", "https://Example.ORG:0443"},  // host and port as written
      {"http://[::1]:8080", nullptr},
      {"http://192.168.1.5", nullptr},
      {"http://LOCALHOST", nullptr},
      {"http://localhost.", nullptr},
      {"https://127.0.0.1/app", nullptr},
      {"https://127.0.0.1/?a=1", nullptr},
      {"https://127.0.0.1/#top", nullptr},
      {"https://user@127.0.0.1", nullptr},
      {"https://user:pw@example.org", nullptr},
      {"ftp://example.org", nullptr},
      {"https://", nullptr},
      {"https:example.org", nullptr},
      {"", nullptr},
      {"example.org", nullptr},
      {"https://exa mple.org", nullptr},
  };
  for (const auto& c : cases) {
    auto got = validApp(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in << " gave " << got.value_or("");
    }
  }
  EXPECT_FALSE(validApp(std::string("https://a\0b.org", 15)));
  EXPECT_FALSE(validApp(std::string(5000, 'h')));
}

TEST(AppURL, PrecedenceOfSources) {
  Result<std::string> hubSays = std::string(R"({"appUrl":"https://hub.example/"})");
  Result<std::string> hubBad = std::string(R"({"appUrl":"http://hub.example"})");
  Result<std::string> noHub = std::unexpected(Error{"dial unix: no such file"});
  const std::string dflt = "https://default.example";
  EXPECT_EQ(chooseAppURL(hubSays, {"https://env.example"}, dflt), "https://hub.example");
  // The hub's plain http origin is refused, so the list is tried in order: the empty entry and
  // "nonsense" are passed over, and the third wins without its slash.
  EXPECT_EQ(chooseAppURL(hubBad, {"", "nonsense", "https://file.example/"}, dflt), "https://file.example");
  EXPECT_EQ(chooseAppURL(noHub, {"", "", "", ""}, dflt), dflt);
  // An appUrl that is not a string counts as no answer from the hub, and with an empty list the
  // default remains.
  Result<std::string> wrongType = std::string(R"({"appUrl":7})");
  EXPECT_EQ(chooseAppURL(wrongType, {}, dflt), dflt);
}

TEST(AppInfo, LinkedVersionAndDevice) {
  auto ok = [](const char* r) { return Result<std::string>(std::string(r)); };
  Result<std::string> failed = std::unexpected(Error{"i/o timeout"});
  // Only a literal false or a failed exchange means not linked. An answer that lacks the flag, has
  // it in another type or is no object at all still counts as linked.
  EXPECT_FALSE(appInfoLinked(ok(R"({"linked":false})")));
  EXPECT_FALSE(appInfoLinked(failed));
  for (const char* r : {"{}", R"({"linked":null})", R"({"linked":true})", "", "[1]", R"({"linked":"no"})"})
    EXPECT_TRUE(appInfoLinked(ok(r))) << r;

  EXPECT_EQ(versionOf(ok(R"({"version":"1.2 \"beta\" \\ x"})")), "1.2 \"beta\" \\ x");
  EXPECT_EQ(versionOf(failed), "");
  EXPECT_EQ(versionOf(ok(R"({"version":3})")), "");

  EXPECT_EQ(deviceOf(ok(R"({"deviceId":"dev_1-ab"})")), "dev_1-ab");
  EXPECT_EQ(deviceOf(ok(R"({"deviceId":"abcd"})")), "abcd");
  // Device ids run from 4 to 64 characters, so 3 and 65 are refused, as are a dot, a space and a
  // newline. dump() escapes the newline, which keeps the JSON valid and lets the id rule itself do
  // the refusing.
  for (std::string bad : {std::string("abc"), std::string(65, 'a'), std::string("ab.cd"),
                          std::string("ab cd"), std::string("abcd\n")})
    EXPECT_EQ(deviceOf(ok(("{\"deviceId\":" + nlohmann::json(bad).dump() + "}").c_str())), "") << bad;
  EXPECT_EQ(deviceOf(ok(("{\"deviceId\":\"" + std::string(64, 'z') + "\"}").c_str())), std::string(64, 'z'));
}

TEST(AppInfo, AgainstTheHub) {
  TempDir dir;
  // FakeHub puts its socket into this directory, and hubSnapshot finds it through the variable.
  // The origin in WRENVALE_APP differs from the hub's, so the checks can tell which source won.
  setenv("WRENVALE_STATE", dir.path().c_str(), 1);
  setenv("WRENVALE_APP", "http://localhost:9/", 1);
  {
    // The hub lives only in this block; its destructor removes the socket, and the snapshot after
    // the block finds nobody to ask.
    FakeHub hub(dir.path());
    hub.on("app.info",
           HubReply::ok(R"({"appUrl":"https://hub.example","version":"7","deviceId":"device-1"})"));
    const HubSnapshot hubSays = hubSnapshot();
    EXPECT_EQ(hubSays.origin, "https://hub.example");
    EXPECT_TRUE(hubSays.linked);
    EXPECT_EQ(hubSays.version, "7");
    EXPECT_EQ(hubSays.device, "device-1");
    // One question, whatever the start needs of the answer.
    ASSERT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0], "{\"args\":{},\"op\":\"app.info\"}\n");
  }
  // No hub: the environment's origin, not linked, and empty identity texts.
  const HubSnapshot none = hubSnapshot();
  EXPECT_EQ(none.origin, "http://localhost:9");
  EXPECT_FALSE(none.linked);
  EXPECT_EQ(none.version, "");
  unsetenv("WRENVALE_APP");
  unsetenv("WRENVALE_STATE");
}

// Only the linked flag, the tray host and the start's flag decide; a
// foreground start never needs the tray host's answer.
TEST(StartStep, FromTheSnapshotTheTrayHostAndTheStartsFlag) {
  // The eight rows are every combination of the three flags. Only a background start can end in
  // kQuietStop, and it does so unless both linked and trayHost are true.
  struct Case {
    bool linked, trayHost, background;
    StartStep step;
  } cases[] = {
      {true, true, false, StartStep::kOpen},       {true, false, false, StartStep::kOpen},
      {false, true, false, StartStep::kLinkFirst}, {false, false, false, StartStep::kLinkFirst},
      {true, true, true, StartStep::kOpen},        {true, false, true, StartStep::kQuietStop},
      {false, true, true, StartStep::kQuietStop},  {false, false, true, StartStep::kQuietStop},
  };
  for (const Case& c : cases)
    EXPECT_EQ(startStep({"https://a.example", c.linked, "", ""}, c.trayHost, c.background), c.step)
        << c.linked << c.trayHost << c.background;
}

TEST(CurrentApp, SharedUnderOneLock) {
  CurrentApp current;
  // Set before the reader starts, so the reader can meet only the two known values and never an
  // initial one. A torn or mixed string would fail the check in the loop.
  current.set("https://a.example");
  std::thread reader([&] {
    for (int i = 0; i < 1000; ++i) {
      auto v = current.get();
      ASSERT_TRUE(v == "https://a.example" || v == "https://b.example");
    }
  });
  for (int i = 0; i < 1000; ++i) current.set(i % 2 ? "https://a.example" : "https://b.example");
  reader.join();
}
