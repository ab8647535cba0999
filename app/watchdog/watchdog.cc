#include "app/watchdog/watchdog.h"

#include <thread>

#include "app/watchdog/restart.h"
#include "common/log.h"

namespace wv::app {

std::atomic<bool> watchdogGaveUp{false};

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
      watchdogGaveUp.store(true);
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
  if (gaveUp && recovered && status == WatchdogStatus::kHealthy) recovered();
  fails = 0;
  tries = 0;
  sinceTry = 0;
  gaveUp = false;
  watchdogGaveUp.store(false);
  return status;
}

WatchdogStatus Watchdog::checkOnce(std::chrono::milliseconds period, const LogFn& log) {
  std::this_thread::sleep_for(period);
  const WatchdogStatus status = step();
  if (status != WatchdogStatus::kHealthy && status != WatchdogStatus::kIgnored)
    log("hub watchdog: " + std::string(statusText(status)) + " (failing checks " + std::to_string(fails) +
        ", restarts " + std::to_string(tries) + ")");
  return status;
}

void Watchdog::run(std::chrono::milliseconds period, const LogFn& log) {
  while (true) checkOnce(period, log);
}

void restartHook() {
  if (auto r = requestHubRestart(); !r)
    logLine("hub watchdog: cannot ask for a restart: " + r.error().message);
}

void giveUpHook(Notifier& notifier) { tellHubDown(notifier); }

void startWatchdog(Notifier& notifier) {
  std::thread([&notifier] {
    Watchdog w{probeHub, restartHook, [&notifier] { giveUpHook(notifier); }, {}};
    w.run(kWatchdogPeriod, logLine);
  }).detach();
}

}  // namespace wv::app
