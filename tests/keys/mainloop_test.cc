#include "keys/mainloop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "keys/hub.h"
#include "keys/session.h"
#include "keys/x11.h"
#include "tests/fakes/fakehub.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using test::HubReply;
using voicekey::Key;

// A back end that records what it was set to and answers as told.
struct FakeBackend final : Backend {
  // These point into the fixture, so the records outlive a back end that the loop drops, and what
  // a test changes there reaches a back end already made. They have no defaults: world() must fill
  // them before the loop uses the object.
  std::vector<std::optional<Key>>* sets;
  std::function<BackendResult<void>(const std::optional<Key>&)>* answer;
  std::optional<std::string>* lostWhy;
  int* closed;
  std::optional<BackendResult<void>>* answerLater;
  void close() override { ++*closed; }
  BackendResult<void> set(const std::optional<Key>& key) override {
    sets->push_back(key);
    return (*answer)(key);
  }
  std::optional<std::string> lost() override { return *lostWhy; }
  // Hands the answer out once: the exchange leaves nothing behind, so the next pass sees no new
  // answer from the person.
  std::optional<BackendResult<void>> settled() override { return std::exchange(*answerLater, std::nullopt); }
};

// The loop against the in-process stand-in hub, with a clock the test moves.
class KeysMainLoop : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("WRENVALE_STATE", dir.path().c_str(), 1); }

  // The hub calls are the real ones with a limit of 300 ms, so that a hub that hangs costs a test
  // little time. The returned functions refer to the fixture, which therefore has to outlive the
  // loop.
  LoopWorld world() {
    return LoopWorld{
        [](std::stop_token) { return controlWait("voice.desktop", nullptr, 300ms); },
        [](KeyState state, const std::string& detail, std::stop_token) { report(state, detail, 300ms); },
        [this](std::stop_token) -> BackendResult<std::unique_ptr<Backend>> {
          // Counted before the error check, so created is the number of tries, failed ones
          // included.
          ++created;
          if (createError) return std::unexpected(*createError);
          auto b = std::make_unique<FakeBackend>();
          b->sets = &sets;
          b->answer = &answer;
          b->lostWhy = &lostWhy;
          b->closed = &closed;
          b->answerLater = &answerLater;
          return b;
        },
        [this] { return now; },
    };
  }

  void hubKey(const std::string& keyJson) {
    hub.on("voice.desktop", HubReply::ok(R"({"key":)" + keyJson + "}"));
  }

  // One pass, then the sleep it asks for.
  std::chrono::milliseconds step(MainLoop& loop) {
    // The clock stands still during a pass and moves afterwards: the first pass runs at t = 0, the
    // second at t = 3 s after the usual sleep.
    auto sleep = loop.pass();
    now += sleep;
    return sleep;
  }

  std::vector<std::pair<std::string, std::string>> reports() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : hub.requests()) {
      auto j = nlohmann::json::parse(line);
      if (j["op"] == "voice.report") out.emplace_back(j["args"]["state"], j["args"]["detail"]);
    }
    return out;
  }

  // Declared before hub, because members are built in this order and hub needs the path.
  test::TempDir dir;
  test::FakeHub hub{dir.path()};
  Clock::time_point now = Clock::time_point{} + 1h;
  int created = 0;
  std::optional<BackendError> createError;
  std::vector<std::optional<Key>> sets;
  std::function<BackendResult<void>(const std::optional<Key>&)> answer = [](const auto&) {
    return BackendResult<void>{};
  };
  std::optional<std::string> lostWhy;  // what every back end made says of itself
  int closed = 0;
  std::optional<BackendResult<void>> answerLater;  // what the person answers, once
};

using Reports = std::vector<std::pair<std::string, std::string>>;

TEST_F(KeysMainLoop, NoKeyReportsOffWithoutBackEndAndSendsTheExactRequests) {
  hubKey("null");
  MainLoop loop(world());
  EXPECT_EQ(step(loop), 3s);
  EXPECT_EQ(created, 0);
  auto lines = hub.requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"args\":null,\"op\":\"voice.desktop\"}\n");
  auto rep = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(rep["op"], "voice.report");
  EXPECT_EQ(rep["args"], (nlohmann::json{{"app", "keys"}, {"detail", ""}, {"state", "off"}}));
}

TEST_F(KeysMainLoop, ReportsAChangeAtOnceAndTheSameStateOnceAMinute) {
  hubKey(R"({"code":"KeyA","ctrl":true})");
  MainLoop loop(world());
  step(loop);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(sets, (std::vector<std::optional<Key>>{Key{"KeyA", true}}));
  EXPECT_EQ(reports(), (Reports{{"ok", ""}}));

  // 3 s passes: the same state again only once more than 60 s went by.
  for (int i = 0; i < 20; ++i) step(loop);  // t = 60 s
  // The pass at 60 s is exactly one interval after the report at 0 s, and a repeat needs more than
  // that.
  EXPECT_EQ(reports().size(), 1u);
  step(loop);  // t = 63 s
  EXPECT_EQ(reports(), (Reports{{"ok", ""}, {"ok", ""}}));
  EXPECT_EQ(sets.size(), 1u) << "an unchanged key is not set again";

  hubKey("null");
  step(loop);
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"off", ""}));
  EXPECT_EQ(sets.back(), std::nullopt);
  EXPECT_EQ(created, 1) << "the back end stays for the next key";
}

TEST_F(KeysMainLoop, ADetailChangeAloneWaitsForTheMinute) {
  answer = [](const std::optional<Key>& k) -> BackendResult<void> {
    return unavailable("refused " + k.value_or(Key{"none"}).code);
  };
  hubKey(R"({"code":"Nope1"})");
  MainLoop loop(world());
  step(loop);
  hubKey(R"({"code":"Nope2"})");
  step(loop);
  EXPECT_EQ(reports(), (Reports{{"unavailable", "refused Nope1"}}));
  for (int i = 0; i < 19; ++i) step(loop);  // passes at 6 s to 60 s
  EXPECT_EQ(reports().size(), 1u);
  step(loop);  // 63 s
  EXPECT_EQ(reports(), (Reports{{"unavailable", "refused Nope1"}, {"unavailable", "refused Nope2"}}));
}

TEST_F(KeysMainLoop, SetErrorsBecomeStates) {
  struct Case {
    BackendError error;
    std::string state, detail;
  };
  // A plain Error, which has no state of its own, is reported as taken with its own message.
  const Case cases[] = {
      {UnavailableError{std::string(kUnknownKeyText)}, "unavailable", std::string(kUnknownKeyText)},
      {TakenError{}, "taken", std::string(kTakenText)},
      {Error{"portal declined the binding"}, "taken", "portal declined the binding"},
  };
  for (const auto& c : cases) {
    answer = [&](const std::optional<Key>& k) -> BackendResult<void> {
      if (!k) return {};
      return std::unexpected(c.error);
    };
    hubKey(R"({"code":"KeyA"})");
    MainLoop loop(world());
    step(loop);
    EXPECT_EQ(reports().back(), (std::pair{c.state, c.detail}));
    hubKey("null");
    step(loop);
  }
}

TEST_F(KeysMainLoop, FailedCreationIsRetriedOnlyWhenTheKeyChanges) {
  createError = UnavailableError{std::string(kNoDisplayText)};
  hubKey(R"({"code":"KeyA"})");
  MainLoop loop(world());
  step(loop);
  step(loop);
  // The second pass finds the same key and makes no try: an UnavailableError on the first creation
  // is final for as long as the key stays.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(reports(), (Reports{{"unavailable", std::string(kNoDisplayText)}}));

  hubKey("null");
  step(loop);
  EXPECT_EQ(created, 1);
  createError.reset();
  hubKey(R"({"code":"KeyA"})");
  step(loop);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"ok", ""}));
}

// The portal still starting at log-in: the back end is made again at the
// recovery's pace, and the reason is logged and reported once.
TEST_F(KeysMainLoop, AFailureToMakeTheBackEndThatCanPassIsTriedAgainWithABackOff) {
  // Unlike UnavailableError, this kind says that the cause may pass, so the same key is tried
  // again.
  createError = UnavailableForNowError{"no portal yet"};
  hubKey(R"({"code":"KeyA"})");
  MainLoop loop(world(), LoopTimes{.recover = 3s, .recoverMost = 12s});
  step(loop);  // t = 0
  EXPECT_EQ(created, 1);
  EXPECT_EQ(reports(), (Reports{{"unavailable", "no portal yet"}}));
  // Tries 3 s after the first failure, then 6, 12 and 12 s after each one.
  std::vector<int> triedAt;
  for (int t = 3; t <= 33; t += 3) {
    int before = created;
    step(loop);
    if (created > before) triedAt.push_back(t);
  }
  EXPECT_EQ(triedAt, (std::vector<int>{3, 9, 21, 33}));
  EXPECT_EQ(reports().size(), 1u);

  createError.reset();
  // The failure at 33 s set the next try 12 s later. That makes six in all: one at 0 s, four in
  // the list and this one.
  for (int t = 36; t <= 45; t += 3) step(loop);  // the try at 45 s works
  EXPECT_EQ(created, 6);
  EXPECT_EQ(sets, (std::vector<std::optional<Key>>{Key{"KeyA"}}));
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"ok", ""}));
  step(loop);
  EXPECT_EQ(created, 6) << "no tries once the key is held";
}

TEST_F(KeysMainLoop, AnyShapeOfKeyWithoutACodeIsOff) {
  const char* results[] = {"{}",
                           R"({"key":5})",
                           R"({"key":"KeyA"})",
                           R"({"key":[]})",
                           R"({"key":{"code":""}})",
                           R"({"key":{"code":"KeyA","ctrl":"yes"}})",
                           R"("a string")",
                           "[1,2]",
                           "null"};
  for (const char* r : results) {
    hub.on("voice.desktop", HubReply::ok(r));
    MainLoop loop(world());
    // The 3 s sleep shows that an odd key still counts as an answer from the hub; a failed
    // exchange would give 30 s.
    EXPECT_EQ(step(loop), 3s) << r;
    EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"off", ""})) << r;
  }
  EXPECT_EQ(created, 0);
}

TEST_F(KeysMainLoop, HubFailuresWaitThirtySecondsAndKeepTheKey) {
  hubKey(R"({"code":"KeyA"})");
  MainLoop loop(world());
  step(loop);
  const HubReply failures[] = {
      HubReply::raw("", HubReply::Mode::kHang),
      HubReply::raw("garbage"),
      HubReply::raw("", HubReply::Mode::kCloseEarly),
      HubReply::raw(R"({"ok":false,"error":"not now"})"),
      HubReply::raw(R"({"ok":"yes"})"),
  };
  for (const auto& f : failures) {
    hub.on("voice.desktop", f);
    EXPECT_EQ(step(loop), 30s) << f.line;
    EXPECT_EQ(reports().size(), 1u) << f.line;
  }
  hubKey(R"({"code":"KeyA"})");
  // The five failures moved the clock from 3 s to 153 s, so the unchanged ok is due again on this
  // pass.
  EXPECT_EQ(step(loop), 3s);
  EXPECT_EQ(sets.size(), 1u) << "the key survived the failures unchanged";
  EXPECT_EQ(reports(), (Reports{{"ok", ""}, {"ok", ""}})) << "the minute ran out while the hub failed";
}

TEST_F(KeysMainLoop, ALostBackEndIsReportedAndMadeAnewWithABackOff) {
  hubKey(R"({"code":"KeyA"})");
  MainLoop loop(world(), LoopTimes{.recover = 3s, .recoverMost = 12s});
  step(loop);
  lostWhy = "the bus went away";
  // After a loss even an UnavailableError is tried again, though it would end the tries on a first
  // creation.
  createError = UnavailableError{"no portal yet"};
  step(loop);  // t = 3 s: the loss is seen, the first try is due at 6 s
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(reports(), (Reports{{"ok", ""}, {"unavailable", "the bus went away"}}));
  // Tries at 6 s, then 6, 12 and 12 s after each failure: 12, 24, 36 s.
  std::vector<int> triedAt;
  for (int t = 6; t <= 36; t += 3) {
    int before = created;
    step(loop);
    if (created > before) triedAt.push_back(t);
  }
  EXPECT_EQ(triedAt, (std::vector<int>{6, 12, 24, 36}));
  EXPECT_EQ(reports().size(), 2u) << "the state stays unavailable with the same text";

  createError.reset();
  // The new back end reads this same field, so it has to be cleared or that one would count as
  // lost too.
  lostWhy.reset();
  for (int t = 39; t <= 48; t += 3) step(loop);  // the try at 48 s works
  EXPECT_EQ(created, 6);
  EXPECT_EQ(sets, (std::vector<std::optional<Key>>{Key{"KeyA"}, Key{"KeyA"}})) << "the key is set again";
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"ok", ""}));
  step(loop);
  EXPECT_EQ(created, 6) << "no tries once the key is back";
}

// The realistic case: the portal came back but does not answer yet. The new
// back end exists, so only a key that is set again ends the recovery.
TEST_F(KeysMainLoop, ANewBackEndThatCannotSetTheKeyIsTriedAgainUntilItHoldsIt) {
  hubKey(R"({"code":"KeyA"})");
  MainLoop loop(world(), LoopTimes{.recover = 3s, .recoverMost = 12s});
  step(loop);
  lostWhy = "the portal went away";
  step(loop);  // t = 3 s: the loss is seen, the first try is due at 6 s
  lostWhy.reset();
  // Making the back end works from here on and set fails, so the recovery has to count failed sets
  // as it counts failed creations.
  answer = [](const std::optional<Key>&) -> BackendResult<void> { return taken(); };
  std::vector<int> setAt;
  for (int t = 6; t <= 36; t += 3) {
    auto before = sets.size();
    step(loop);
    if (sets.size() > before) setAt.push_back(t);
  }
  EXPECT_EQ(created, 2) << "the new back end is kept and set again";
  EXPECT_EQ(setAt, (std::vector<int>{6, 12, 24, 36})) << "the same back-off as for making one";
  EXPECT_EQ(reports(), (Reports{{"ok", ""}, {"unavailable", "the portal went away"}}))
      << "a new detail alone waits for the minute";
  // The last report went out at 3 s, so 63 s is just 60 s later and still waits; the pass at 66 s
  // sends the new detail.
  for (int t = 39; t <= 66; t += 3) step(loop);  // more than a minute since the last report
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"unavailable", std::string(kTakenText)}))
      << "a failed try is unavailable, with its own text";

  answer = [](const std::optional<Key>&) { return BackendResult<void>{}; };
  // After the try at 36 s the waits stay at 12 s, which puts the next ones at 48 s, 60 s and 72 s.
  for (int t = 69; t <= 72; t += 3) step(loop);  // the try at 72 s works
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"ok", ""}));
  auto setsWhenBack = sets.size();
  // 40 passes cover 120 s, ten times the longest wait, so a try still pending would show.
  for (int i = 0; i < 40; ++i) step(loop);
  EXPECT_EQ(sets.size(), setsWhenBack) << "no tries once the key is back";
  EXPECT_EQ(created, 2);
}

TEST_F(KeysMainLoop, ALostBackEndWithoutAKeyIsDroppedQuietly) {
  hubKey(R"({"code":"KeyA"})");
  MainLoop loop(world());
  step(loop);
  hubKey("null");
  step(loop);
  // The state was off and stays off, so the loss gives no report. The second pass finds no back
  // end left to close.
  lostWhy = "the X server went away";
  step(loop);
  step(loop);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(reports(), (Reports{{"ok", ""}, {"off", ""}}));
  lostWhy.reset();
  // With no key there was nothing to recover, so no back-off runs and the key gets its new back
  // end on the next pass.
  hubKey(R"({"code":"KeyA"})");
  step(loop);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"ok", ""}));
}

TEST(KeysRecoveryDelay, DoublesUpToTheMost) {
  EXPECT_EQ(recoveryDelay(0, 3s, 60s), 3s);
  EXPECT_EQ(recoveryDelay(1, 3s, 60s), 6s);
  // 3 s doubled four times is 48 s; the fifth doubling would give 96 s and is cut to 60 s.
  EXPECT_EQ(recoveryDelay(4, 3s, 60s), 48s);
  EXPECT_EQ(recoveryDelay(5, 3s, 60s), 60s);
  // Doubling this often would overflow a duration, so the cap has to take effect on the way and
  // not on a finished product.
  EXPECT_EQ(recoveryDelay(1000, 3s, 60s), 60s);
}

TEST(KeysMainLoopNoHub, WaitsThirtySecondsWithoutReporting) {
  test::TempDir dir;
  ::setenv("WRENVALE_STATE", dir.path().c_str(), 1);
  int reported = 0;
  MainLoop loop(LoopWorld{[](std::stop_token stop) { return control("voice.desktop", stop); },
                          [&](KeyState, const std::string&, std::stop_token) { ++reported; },
                          [](std::stop_token) { return unavailable("unused"); }, [] { return Clock::now(); }},
                LoopTimes{});
  EXPECT_EQ(loop.pass(), 30s);
  EXPECT_EQ(reported, 0);
}

TEST_F(KeysMainLoop, LogsTheRawKeyTheStateAndTheDetail) {
  hubKey(R"({ "code" : "KeyA" })");
  MainLoop loop(world());
  ::testing::internal::CaptureStderr();
  step(loop);
  hubKey("null");
  step(loop);
  std::string log = ::testing::internal::GetCapturedStderr();
  // The key is logged as the hub wrote it, spaces included, and the space after ok is followed by
  // the empty detail.
  EXPECT_NE(log.find(R"(key { "code" : "KeyA" }: ok )"
                     "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("key null: off \n"), std::string::npos) << log;
}

TEST(KeysReportDue, OnChangeOrAfterTheInterval) {
  auto t = Clock::time_point{} + 1h;
  EXPECT_TRUE(reportDue(std::nullopt, {KeyState::kOff, t}, 60s));
  LastReport last{KeyState::kOk, t};
  // The interval is exclusive: exactly 60 s is too early, 1 ms more is due.
  EXPECT_FALSE(reportDue(last, {KeyState::kOk, t + 60s}, 60s));
  EXPECT_TRUE(reportDue(last, {KeyState::kOk, t + 60s + 1ms}, 60s));
  EXPECT_TRUE(reportDue(last, {KeyState::kTaken, t + 1ms}, 60s));

  // A new detail alone waits, unless the desktop waits for the person or did.
  const auto u = KeyState::kUnavailable;
  // The last field of a LastReport marks a wait for the person. A wait that goes on with the same
  // text is not due, so a slow answer does not cost a report on each pass; a new text on entering
  // or leaving the wait goes out at once.
  struct Case {
    LastReport last, next;
    bool due;
  } cases[] = {
      {{u, t, "no portal"}, {u, t + 1s, "no portal (still starting)"}, false},
      {{u, t, "no portal"}, {u, t + 1s, "confirm it", true}, true},
      {{u, t, "confirm it", true}, {u, t + 1s, "confirm it", true}, false},
      {{u, t, "confirm it", true}, {u, t + 1s, "declined"}, true},
      {{u, t, "confirm it", true}, {u, t + 1s, "confirm the new key", true}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reportDue(c.last, c.next, 60s), c.due) << c.last.detail << " -> " << c.next.detail;
}

TEST(KeysSession, WaylandByDisplayOrSessionType) {
  // A display name settles it even against a session type of x11; without one, the type has to be
  // wayland in exactly this spelling.
  EXPECT_TRUE(waylandSession("wayland-0", "x11"));
  EXPECT_TRUE(waylandSession("", "wayland"));
  EXPECT_FALSE(waylandSession("", "Wayland"));
  EXPECT_FALSE(waylandSession("", "x11"));
  EXPECT_FALSE(waylandSession("", ""));
}

// A desktop that asks the person: "unavailable" with what to do while it
// waits, however many passes that takes, no new try that would ask again, and
// the person's answer reported as soon as it comes.
TEST_F(KeysMainLoop, AKeyLeftToThePersonIsReportedAsTheyAnswer) {
  hubKey(R"({"code":"F8"})");
  answer = [](const auto&) -> BackendResult<void> {
    return std::unexpected<BackendError>(AwaitingPersonError{"confirm it"});
  };
  MainLoop loop(world(), LoopTimes{3s, 30s, 60s, 3s, 60s});
  // 15 passes run from 0 s to 42 s, all within the first minute, so a repeat of the same state is
  // not due yet.
  for (int i = 0; i < 15; ++i) step(loop);
  EXPECT_EQ(sets.size(), 1u) << "asked once";
  EXPECT_EQ(reports(), (Reports{{"unavailable", "confirm it"}}));

  answerLater = BackendResult<void>{};
  step(loop);
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"ok", ""}));

  // Declined: the same key is not asked for again; another key is.
  answerLater = unavailable("declined");
  step(loop);
  // These 30 passes span 90 s, so a decline that was treated like a lost back end would show as a
  // further set.
  for (int i = 0; i < 30; ++i) step(loop);
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"unavailable", "declined"}));
  EXPECT_EQ(sets.size(), 1u);
  hubKey(R"({"code":"F9"})");
  // The answer to set is again AwaitingPersonError, so the report changes from declined to confirm
  // it at once, although both are unavailable.
  step(loop);
  EXPECT_EQ(sets.size(), 2u);

  // Declined while the report said it waited: said at once, though the
  // state stays "unavailable", and then kept until the next interval.
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"unavailable", "confirm it"}));
  answerLater = unavailable("declined");
  step(loop);
  EXPECT_EQ(reports().back(), (std::pair<std::string, std::string>{"unavailable", "declined"}));
  auto count = reports().size();
  for (int i = 0; i < 5; ++i) step(loop);
  EXPECT_EQ(reports().size(), count);
}

}  // namespace
}  // namespace wv::keys
