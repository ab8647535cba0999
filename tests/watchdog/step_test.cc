/*
 * Checks the hub watchdog at three levels: the bare state machine, its logging wrapper and setting
 * parser, and the task that runs it on a timer. The state machine tests feed a fixed list of probe
 * results into step() and compare the returned status and counters with one table of a whole
 * outage, which several tests reuse. Those tests need no clock, because each step() call stands
 * for one check. Only the task tests use real time and a second thread, so what their probes share
 * with the test is atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/watchdog/watchdog.h"
#include "stubs.h"
#include "tests/support/desktop.h"

using namespace wv::app;
using namespace std::chrono_literals;

namespace {

// A watchdog whose probe plays a script (the last result repeats) and whose
// hooks only count.
struct Scripted {
  // Plain ints rather than HubHealth, so that a script can also hold a value the enum does not
  // name. It must hold at least one entry, since the probe reads the front without checking.
  std::deque<int> results;
  int restarts = 0, giveUps = 0, recoveries = 0;
  Watchdog w;

  // The hooks capture this, so a Scripted has to stay where it was built: a copy's hooks would
  // still count in the first object. That is why expectOutage takes it by reference.
  explicit Scripted(std::deque<int> script, bool withRecovered = false) : results(std::move(script)) {
    w.probe = [this] {
      int r = results.front();
      if (results.size() > 1) results.pop_front();
      return HubHealth(r);
    };
    w.restart = [this] { ++restarts; };
    w.giveUp = [this] { ++giveUps; };
    // Without the flag the hook stays unset, so the healthy check after a give-up in
    // HealthyOrIgnoredResetsFromEveryState also covers a watchdog that has no recovered hook.
    if (withRecovered) w.recovered = [this] { ++recoveries; };
  }
};

// The expected state after one failing check. The first request comes at check 2, and further ones
// at every fourth failing check after the last: 6, 10, 14 and 18. Four more failures after the
// fifth request give "notified" at check 22; from then on only fails keeps growing.
struct Row {
  int check;
  // sinceTry counts failing checks since the last request. It is 0 before the first one, goes back
  // to 0 with each request, and stops at 4 once the watchdog has given up.
  std::int64_t fails, tries, sinceTry;
  const char* status;
};

// One outage from its first failing check, row by row.
const Row kOutage[] = {
    {1, 1, 0, 0, "waiting"},     {2, 2, 1, 0, "restarted"},   {3, 3, 1, 1, "waiting"},
    {4, 4, 1, 2, "waiting"},     {5, 5, 1, 3, "waiting"},     {6, 6, 2, 0, "restarted"},
    {7, 7, 2, 1, "waiting"},     {8, 8, 2, 2, "waiting"},     {9, 9, 2, 3, "waiting"},
    {10, 10, 3, 0, "restarted"}, {11, 11, 3, 1, "waiting"},   {12, 12, 3, 2, "waiting"},
    {13, 13, 3, 3, "waiting"},   {14, 14, 4, 0, "restarted"}, {15, 15, 4, 1, "waiting"},
    {16, 16, 4, 2, "waiting"},   {17, 17, 4, 3, "waiting"},   {18, 18, 5, 0, "restarted"},
    {19, 19, 5, 1, "waiting"},   {20, 20, 5, 2, "waiting"},   {21, 21, 5, 3, "waiting"},
    {22, 22, 5, 4, "notified"},  {23, 23, 5, 4, "gave up"},   {24, 24, 5, 4, "gave up"},
    {25, 25, 5, 4, "gave up"},
};

// Needs a watchdog with cleared counters and a script that only fails from here on. It runs 25
// checks and leaves the watchdog given up.
void expectOutage(Scripted& s) {
  for (const auto& row : kOutage) {
    SCOPED_TRACE("failing check " + std::to_string(row.check));
    EXPECT_EQ(statusText(s.w.step()), row.status);
    EXPECT_EQ(s.w.fails, row.fails);
    EXPECT_EQ(s.w.tries, row.tries);
    EXPECT_EQ(s.w.sinceTry, row.sinceTry);
    EXPECT_EQ(s.w.gaveUp, row.check >= 22);
    EXPECT_EQ(s.w.gaveUp, row.check >= 22);
  }
}

}  // namespace

TEST(WatchdogStep, WholeOutageRowByRow) {
  Scripted s({kHubDown});
  expectOutage(s);
  EXPECT_EQ(s.restarts, 5);
  EXPECT_EQ(s.giveUps, 1);
}

TEST(WatchdogStep, ProbeResultOutsideTheEnumCountsAsFailing) {
  Scripted s({7});
  expectOutage(s);
}

// The failing counts pick different states: 1 is before any request, 7 is between the second and
// third, 22 is the give-up itself and 30 is well past it.
TEST(WatchdogStep, HealthyOrIgnoredResetsFromEveryState) {
  struct Case {
    int failingChecks;  // checks of hubDown before the good one
    int good;
    const char* status;
  } cases[] = {
      {1, kHubHealthy, "healthy"},  {1, kHubIgnored, "ignored"},  {7, kHubHealthy, "healthy"},
      {7, kHubIgnored, "ignored"},  {22, kHubHealthy, "healthy"}, {22, kHubIgnored, "ignored"},
      {30, kHubIgnored, "ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failingChecks) + " failing, then " + c.status);
    std::deque<int> script(std::size_t(c.failingChecks), kHubDown);
    script.push_back(c.good);
    Scripted s(script);
    for (int i = 0; i < c.failingChecks; ++i) s.w.step();
    // Looked at before the good check, so that the cleared flag below is known to have been set in
    // the long cases.
    EXPECT_EQ(s.w.gaveUp, c.failingChecks >= 22);
    EXPECT_EQ(statusText(s.w.step()), c.status);
    EXPECT_EQ(s.w.fails, 0);
    EXPECT_EQ(s.w.tries, 0);
    EXPECT_EQ(s.w.sinceTry, 0);
    EXPECT_FALSE(s.w.gaveUp);
  }
}

// The first six failures make requests at checks 2 and 6, and the seventh step is the healthy one.
// The single kHubDown left then repeats for the whole table, whose five requests bring the total
// to 7. Had any counter survived the healthy check, the rows would not match.
TEST(WatchdogStep, ANewOutageStartsFromTheFirstCheck) {
  // Down long enough for two requests, healthy once, then down again.
  std::deque<int> script(6, kHubDown);
  script.push_back(kHubHealthy);
  script.push_back(kHubDown);
  Scripted s(script);
  for (int i = 0; i < 7; ++i) s.w.step();
  EXPECT_EQ(s.restarts, 2);
  expectOutage(s);
  EXPECT_EQ(s.restarts, 7);
}

TEST(WatchdogStep, RecoveredRunsOnlyForAHealthyCheckAfterAGiveUp) {
  struct Case {
    int failingChecks;
    int good;
    int recoveries;
  } cases[] = {
      {22, kHubHealthy, 1},  // gave up, hub back
      {22, kHubIgnored, 0},  // gave up, but stopped on purpose
      {21, kHubHealthy, 0},  // back before the give-up
  };
  for (const auto& c : cases) {
    std::deque<int> script(std::size_t(c.failingChecks), kHubDown);
    script.push_back(c.good);
    Scripted s(script, true);
    // Runs one step more than failingChecks, so the last step is the good one. With 21 failures it
    // falls on check 22, just where the give-up would have come.
    for (int i = 0; i <= c.failingChecks; ++i) s.w.step();
    EXPECT_EQ(s.recoveries, c.recoveries) << c.failingChecks << " then " << c.good;
  }
}

// Uses the real restartHook, so the path and the error text come from the request code. A failed
// request uses up a try like a good one; otherwise the watchdog would never reach its give-up
// while the folder is missing.
TEST(WatchdogStep, FailedRestartRequestsStillCountAndAreLogged) {
  wv::test::TempDir helper;  // no "update" folder: every request fails
  wv::test::ScopedEnv env;
  env.set("WRENVALE_HELPER_DIR", helper.path());
  int giveUps = 0;
  Watchdog w{[] { return kHubDown; }, restartHook, [&] { ++giveUps; }, {}};

  testing::internal::CaptureStderr();
  std::vector<std::string> statuses;
  for (int i = 0; i < 22; ++i) statuses.emplace_back(statusText(w.step()));
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(statuses.back(), "notified");
  EXPECT_EQ(w.tries, 5);
  EXPECT_EQ(giveUps, 1);
  EXPECT_TRUE(w.gaveUp);
  const std::string line = "hub watchdog: cannot ask for a restart: open " + helper.path() +
                           "/update/restart-hub: No such file or directory\n";
  // Counts whole lines, path included: one for each of the five tries, and none from the checks in
  // between.
  std::size_t count = 0;
  for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 5u) << err;
}

// The healthy and ignored checks leave no line but still reset the counters, which is why the
// second "waiting" line again says 1 failing check. The last check is the second failure in a row
// and so asks for a restart.
TEST(WatchdogCheck, LogsOnlyChecksThatAreNotHealthyOrIgnored) {
  Scripted s({kHubHealthy, kHubDown, kHubHealthy, kHubIgnored, kHubDown, kHubDown});
  std::vector<std::string> logged;
  auto log = [&](std::string_view line) { logged.emplace_back(line); };
  for (int i = 0; i < 6; ++i) s.w.checkOnce(log);
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "hub watchdog: waiting (failing checks 1, restarts 0)",
                        "hub watchdog: waiting (failing checks 1, restarts 0)",
                        "hub watchdog: restarted (failing checks 2, restarts 1)",
                    }));
}

// The test setting takes whole positive milliseconds; anything else keeps the
// minute.
TEST(WatchdogPeriod, ReadsTheTestSetting) {
  const struct {
    const char* text;
    std::chrono::milliseconds period;
  } cases[] = {
      {nullptr, kWatchdogPeriod},
      {"", kWatchdogPeriod},
      {"250", 250ms},
      {"1", 1ms},
      {"0", kWatchdogPeriod},
      {"-5", kWatchdogPeriod},
      {"250ms", kWatchdogPeriod},
      {" 250", kWatchdogPeriod},
      {"1.5", kWatchdogPeriod},
      {"99999999999999999999", kWatchdogPeriod},
  };
  // A null text cannot be streamed as a C string, hence the "(unset)" in its place.
  for (const auto& c : cases) EXPECT_EQ(watchdogPeriod(c.text), c.period) << (c.text ? c.text : "(unset)");
}

// The task waits a period before each check, tells a give-up to its owner,
// and ends at once when its owner goes, during a wait or a check.
TEST(HubWatchdogTask, ChecksEveryPeriodAndStopsAtOnce) {
  std::atomic<int> probes{0};
  auto start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration> firstAt{};
  {
    HubWatchdog w(
        [&](std::stop_token) {
          // Only the first probe stores the time; later ones would overwrite it with longer waits
          // and hide a first check that came too early.
          if (probes++ == 0) firstAt = std::chrono::steady_clock::now() - start;
          return kHubDown;
        },
        [] {}, [] {}, [](std::string_view) {}, 20ms);
    // The give-up takes 22 checks, so at 20ms each this waits for at least 440ms.
    EXPECT_TRUE(wv::test::waitFor([&] { return w.gaveUp(); }));
  }
  EXPECT_GE(firstAt.load(), 20ms);

  // A long period: going away does not wait for it.
  start = std::chrono::steady_clock::now();
  {
    HubWatchdog idle([](std::stop_token) { return kHubHealthy; }, [] {}, [] {}, [](std::string_view) {}, 1h);
  }
  // A probe that hangs until stopped.
  {
    // Declared before the task, so it outlives the thread that writes to it.
    std::atomic<bool> probing{false};
    HubWatchdog hung(
        [&](std::stop_token stop) {
          probing = true;
          while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
          return kHubDown;
        },
        [] {}, [] {}, [](std::string_view) {}, 1ms);
    // Makes sure the task is inside the probe when the scope ends; otherwise its destructor might
    // only interrupt the wait before the first check. The probe returns only once a stop is
    // requested, so a destructor that joined without asking for one would hang here.
    EXPECT_TRUE(wv::test::waitFor([&] { return probing.load(); }));
  }
  // One bound for both blocks above. It is loose enough for a slow machine, yet far below the 1h
  // period that the idle task would otherwise sit out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}
