#include "keys/hub.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "tests/fakes/fakehub.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using test::HubReply;

TEST(KeysKeyEvents, GoToTheHubInOrderAndFailuresAreLoggedAndDropped) {
  test::TempDir dir;
  ::setenv("WRENVALE_STATE", dir.path().c_str(), 1);
  test::FakeHub hub(dir.path());
  int n = 0;
  hub.setResponder([&](const std::string&) {
    // The second exchange fails; the ones after it still go out.
    return ++n == 2 ? HubReply::raw(R"({"ok":false,"error":"busy"})") : HubReply{};
  });
  Channel<bool> events(8);
  ::testing::internal::CaptureStderr();
  KeyEventTask task(events, {}, 2s);
  for (bool down : {true, false, true, false}) events.send(down);
  // finish returns once the queued events went out, so the log and the requests are complete
  // below.
  task.finish();
  std::string log = ::testing::internal::GetCapturedStderr();

  auto lines = hub.requests();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "{\"args\":{\"action\":\"down\"},\"op\":\"voice.key\"}\n");
  EXPECT_EQ(lines[1], "{\"args\":{\"action\":\"up\"},\"op\":\"voice.key\"}\n");
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], lines[1]);
  EXPECT_NE(log.find("voice.key up: busy\n"), std::string::npos) << log;
}

TEST(KeysControl, UsesTheKeysStateDirectoryAndNullArgs) {
  test::TempDir dir;
  ::setenv("WRENVALE_STATE", dir.path().c_str(), 1);
  EXPECT_EQ(stateDir(), dir.path());
  test::FakeHub hub(dir.path());
  hub.on("voice.desktop", HubReply::ok(R"({"key" : null})"));
  auto r = control("voice.desktop");
  ASSERT_TRUE(r) << r.error().message;
  // The result comes back byte for byte, with the space before the colon kept.
  EXPECT_EQ(*r, R"({"key" : null})");
  EXPECT_EQ(hub.requests().at(0), "{\"args\":null,\"op\":\"voice.desktop\"}\n");

  ::setenv("WRENVALE_STATE", "", 1);
  // An empty variable counts as unset, so another directory is chosen.
  EXPECT_NE(stateDir(), "");
  EXPECT_NE(stateDir(), dir.path());
}

}  // namespace
}  // namespace wv::keys
