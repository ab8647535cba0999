// The sign-in code watcher against the stand-in hub, with a clipboard and a
// clock of the test's own; and the watcher's task with the real clipboard.
#include "keys/codewatcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "keys/clipboard.h"
#include "tests/fakes/fakehub.h"
#include "tests/keys/clipowner.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(KeysCodeWatcher, ParsesWatching) {
  using Waits = std::vector<CodeWait>;
  EXPECT_EQ(parseWatching(R"({"watching": []})"), Waits{});
  EXPECT_EQ(parseWatching(R"({"other": 1, "Watching": [{"cli": "gh", "shape": "^a$", "x": 2}]})"),
            (Waits{{"gh", "^a$"}}));
  for (const char* bad : {"", "[]", "{}", R"({"watching": {}})", R"({"watching": [1]})",
                          R"({"watching": [{"cli": 1, "shape": "a"}]})"})
    EXPECT_EQ(parseWatching(bad), std::nullopt) << bad;
}

TEST(KeysCodeWatcher, FirstWaitWhoseShapeIsFound) {
  const std::vector<CodeWait> waits = {
      {"broken", "("},
      {"anchored", "^[A-Z]{4}-[0-9]{4}$"},
      {"loose", "[A-Z]{4}-[0-9]{4}"},
      {"any", "[0-9]+"},
  };
  struct Case {
    std::string text;
    std::optional<std::string> cli;
  };
  const Case cases[] = {
      {"ABCD-1234", "anchored"},
      {"your code: ABCD-1234, thanks", "loose"},
      {"call 555", "any"},
      {"no digits", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = firstMatch(waits, c.text);
    EXPECT_EQ(m ? std::optional(m->cli) : std::nullopt, c.cli) << c.text;
  }
  // A pathological shape costs linear time and matches nothing here.
  EXPECT_FALSE(firstMatch({{"slow", "(a*)*b"}}, std::string(100000, 'a')));
}

// The watcher with the stand-in hub, a scripted clipboard and a virtual clock.
class KeysWatcher : public ::testing::Test {
 protected:
  KeysWatcher() {
    ::setenv("WRENVALE_STATE", dir.path().c_str(), 1);
    world = liveWatcherWorld(session, {});
    world.readClipboard = [this]() -> Result<std::string> {
      ++reads;
      return clipboard;
    };
    world.endClipboardPhase = [this] { ++drops; };
    world.log = [this](std::string_view line) { logs.emplace_back(line); };
    world.sleep = [this](std::chrono::milliseconds d) { now += d; };
    world.now = [this] { return now; };
  }

  void watching(const std::string& waits) {
    hub.on("signin.watch", test::HubReply::ok(R"({"watching": )" + waits + "}"));
  }

  // Passes until `span` of virtual time has gone by.
  void runFor(CodeWatcher& w, std::chrono::milliseconds span) {
    auto end = now + span;
    while (now < end) w.pass();
  }

  std::vector<json> codeArgs() const {
    std::vector<json> out;
    for (const auto& line : hub.requests()) {
      auto r = json::parse(line);
      if (r["op"] == "signin.code") out.push_back(r["args"]);
    }
    return out;
  }

  test::TempDir dir;
  test::FakeHub hub{dir.path()};
  Clipboard session;  // unread: the test reads its own clipboard
  WatcherWorld world;
  Result<std::string> clipboard = std::string();
  int reads = 0, drops = 0;
  std::vector<std::string> logs;
  Clock::time_point now{};
};

TEST_F(KeysWatcher, NoWaitsNoClipboard) {
  watching("[]");
  CodeWatcher w(world);
  w.pass();
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(now.time_since_epoch(), 2s);
  auto req = json::parse(hub.requests().at(0));
  EXPECT_EQ(req, (json{{"args", nullptr}, {"op", "signin.watch"}}));

  hub.on("signin.watch", test::HubReply::raw(R"({"ok": false, "error": "busy"})"));
  w.pass();
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(drops, 2);
}

TEST_F(KeysWatcher, HandsATrimmedCodeOverOnceToTheFirstMatchingWait) {
  // Anchored shapes; the later one matches too, but the first match wins.
  watching(R"([{"cli": "other", "shape": "^x$"}, {"cli": "gh", "shape": "^[A-Z]{4}-[0-9]{4}$"}, )"
           R"({"cli": "late", "shape": "[0-9]"}])");
  clipboard = std::string("\n  ABCD-1234 \r\n");
  CodeWatcher w(world);
  runFor(w, 60s);
  EXPECT_EQ(codeArgs(), (std::vector<json>{{{"cli", "gh"}, {"code", "ABCD-1234"}}}));
  EXPECT_EQ(drops, 0);
  // About every 0.7 s within the 3 s windows.
  EXPECT_GE(reads, 60);
  EXPECT_EQ(logs, (std::vector<std::string>{"sign-in code (gh): signed in"}));

  // Another code, and then the first again: each is new when it comes.
  clipboard = std::string("EFGH-5678");
  runFor(w, 3s);
  clipboard = std::string("ABCD-1234");
  runFor(w, 3s);
  EXPECT_EQ(codeArgs().size(), 3u);
}

TEST_F(KeysWatcher, AFailedHandOverIsLoggedWithoutTheCodeAndNotRepeated) {
  watching(R"([{"cli": "gh", "shape": "[A-Z]{4}-[0-9]{4}"}])");
  hub.on("signin.code", test::HubReply::raw(R"({"ok": false, "error": "the sign-in expired"})"));
  clipboard = std::string("ABCD-1234");
  CodeWatcher w(world);
  runFor(w, 10s);
  EXPECT_EQ(codeArgs().size(), 1u);
  EXPECT_EQ(logs, (std::vector<std::string>{"sign-in code (gh): the sign-in expired"}));
}

TEST_F(KeysWatcher, NoClipboardIsLoggedOncePerProcess) {
  watching(R"([{"cli": "gh", "shape": "."}])");
  clipboard = fail(std::string(kNoClipboardText));
  CodeWatcher w(world);
  runFor(w, 20s);
  EXPECT_GE(reads, 20);
  EXPECT_EQ(logs,
            (std::vector<std::string>{
                "sign-in code: can't read the clipboard here: no clipboard reachable from this session"}));
  EXPECT_TRUE(codeArgs().empty());
}

// The program's watcher task ends when its owner lets it go, also while it
// waits for the hub to take a code (up to 90 s) or for a clipboard owner
// that never answers.
TEST(KeysCodeWatcherTask, EndsPromptlyInTheMiddleOfAnExchangeOrARead) {
  test::Xvfb xvfb;
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  struct Case {
    test::ClipboardOwner::Mode mode;
    std::string_view busy;  // the last request the hub saw
  };
  for (auto c : {Case{test::ClipboardOwner::Mode::kUtf8, "signin.code"},
                 Case{test::ClipboardOwner::Mode::kSilent, "signin.watch"}}) {
    test::TempDir dir;
    ::setenv("WRENVALE_STATE", dir.path().c_str(), 1);
    test::FakeHub hub(dir.path());
    hub.on("signin.watch",
           test::HubReply::ok(R"({"watching": [{"cli": "gh", "shape": "^[A-Z]{4}-[0-9]{4}$"}]})"));
    hub.on("signin.code", test::HubReply::raw("", test::HubReply::Mode::kHang));
    test::ClipboardOwner owner(xvfb.display(), c.mode, "ABCD-1234");
    auto watcher = std::make_unique<std::jthread>(startCodeWatcher());
    ASSERT_TRUE(test::waitFor([&] {
      auto all = hub.requests();
      return owner.requests() > 0 && !all.empty() && json::parse(all.back())["op"] == c.busy;
    }));
    std::atomic<bool> ended = false;
    std::jthread ender([&] {
      watcher.reset();
      ended = true;
    });
    // Well below the hub's 90 s and the watcher's endless life.
    EXPECT_TRUE(test::waitFor([&] { return ended.load(); }, 20s)) << c.busy;
  }
}

}  // namespace
}  // namespace wv::keys
