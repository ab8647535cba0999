/*
 * Runs the health check on a task of its own and turns a row of failing checks into restart
 * requests, then one notice. The constructor moves the hooks and counters into the task, so the
 * counters need no lock; the gave-up flag is an atomic that the task writes and other threads may
 * read. Each period leads through checkOnce to step, which probes, counts and calls at most one of
 * the restart and give-up hooks. A healthy or ignored result starts the count afresh.
 */
#include "app/watchdog/watchdog.h"

#include <charconv>
#include <cstring>
#include <mutex>

#include "app/watchdog/restart.h"
#include "common/log.h"
#include "common/periodic.h"

namespace wv::app {

std::string_view statusText(WatchdogStatus status) {
  switch (status) {
    case WatchdogStatus::kHealthy:
      return "healthy";
    case WatchdogStatus::kIgnored:
      return "ignored";
    case WatchdogStatus::kWaiting:
      return "waiting";
    case WatchdogStatus::kRestarted:
      return "restarted";
    case WatchdogStatus::kNotified:
      return "notified";
    case WatchdogStatus::kGaveUp:
      return "gave up";
  }
  return "";
}

std::chrono::milliseconds watchdogPeriod(const char* text) {
  if (!text) return kWatchdogPeriod;
  const char* end = text + std::strlen(text);
  std::int64_t ms = 0;
  const auto [at, error] = std::from_chars(text, end, ms);
  // The whole text must be the number: "500" gives 500 ms, while "500ms", "0" and an empty string
  // fall back to the default.
  if (error != std::errc() || at != end || ms <= 0) return kWatchdogPeriod;
  return std::chrono::milliseconds(ms);
}

// With a hub that stays down, checks 2, 6, 10, 14 and 18 ask for a restart, check 22 gives up, and
// later ones only count.
WatchdogStatus Watchdog::step() {
  const HubHealth health = probe();
  if (health == kHubHealthy) return reset(WatchdogStatus::kHealthy);
  if (health == kHubIgnored) return reset(WatchdogStatus::kIgnored);
  // Anything else, an unknown value included, is a failing check.
  ++fails;
  if (gaveUp) return WatchdogStatus::kGaveUp;
  if (fails < kFailsBeforeFirstRestart) return WatchdogStatus::kWaiting;
  ++sinceTry;
  if (tries > 0) {
    if (sinceTry < kChecksBetweenRestarts) return WatchdogStatus::kWaiting;
    if (tries >= kRestartsBeforeGivingUp) {
      gaveUp = true;
      giveUp();
      return WatchdogStatus::kNotified;
    }
  }
  // Counted before the request: one whose write fails is a try all the same.
  ++tries;
  sinceTry = 0;
  restart();
  return WatchdogStatus::kRestarted;
}

WatchdogStatus Watchdog::reset(WatchdogStatus status) {
  // Must run before gaveUp is cleared below; an ignored hub ends the give-up without this call.
  if (gaveUp && recovered && status == WatchdogStatus::kHealthy) recovered();
  fails = 0;
  tries = 0;
  sinceTry = 0;
  gaveUp = false;
  return status;
}

WatchdogStatus Watchdog::checkOnce(const LogFn& log) {
  const WatchdogStatus status = step();
  if (status != WatchdogStatus::kHealthy && status != WatchdogStatus::kIgnored)
    log("hub watchdog: " + std::string(statusText(status)) + " (failing checks " + std::to_string(fails) +
        ", restarts " + std::to_string(tries) + ")");
  return status;
}

void restartHook() {
  if (auto r = requestHubRestart(); !r)
    logLine("hub watchdog: cannot ask for a restart: " + r.error().message);
}

HubWatchdog::HubWatchdog(Probe probe, std::function<void()> restart, std::function<void()> giveUp, LogFn log,
                         std::chrono::milliseconds period)
    : task_(
          [this](std::stop_token stop, Probe p, Watchdog w, LogFn l, std::chrono::milliseconds every) {
            run(stop, std::move(p), std::move(w), std::move(l), every);
          },
          std::move(probe), Watchdog{{}, std::move(restart), std::move(giveUp), {}}, std::move(log), period) {
}

void HubWatchdog::run(std::stop_token stop, Probe probe, Watchdog watchdog, LogFn log,
                      std::chrono::milliseconds period) {
  // Set here because the stop token exists only inside the task; `probe` is held by reference and
  // outlives the runEvery call.
  watchdog.probe = [&probe, stop] { return probe(stop); };
  runEvery(period, FirstRun::kAfterPeriod, stop, [&] {
    watchdog.checkOnce(log);
    // A check cut short by the stop counts for nothing.
    if (!stop.stop_requested()) gaveUp_.store(watchdog.gaveUp);
  });
}

}  // namespace wv::app
