#include "app/watchdog/watchdog.h"

#include <thread>

#include "app/watchdog/restart.h"
#include "common/log.h"

namespace wv::app {

std::atomic<bool> watchdogGaveUp{false};

std::string Watchdog::step() {
  const HubHealth health = probe();
  if (health == kHubHealthy) return reset("healthy");
  if (health == kHubIgnored) return reset("ignored");
  // Anything else, an unknown value included, is a failing check.
  ++fails;
  if (gaveUp) return "gave up";
  if (fails < kFailsBeforeFirstRestart) return "waiting";
  ++sinceTry;
  if (tries > 0) {
    if (sinceTry < kChecksBetweenRestarts) return "waiting";
    if (tries >= kRestartsBeforeGivingUp) {
      gaveUp = true;
      watchdogGaveUp.store(true);
      giveUp();
      return "notified";
    }
  }
  // Counted before the request: one whose write fails is a try all the same.
  ++tries;
  sinceTry = 0;
  restart();
  return "restarted";
}

std::string Watchdog::reset(std::string status) {
  if (gaveUp && recovered && status == "healthy") recovered();
  fails = 0;
  tries = 0;
  sinceTry = 0;
  gaveUp = false;
  watchdogGaveUp.store(false);
  return status;
}

std::string Watchdog::checkOnce(std::chrono::milliseconds period, const LogFn& log) {
  std::this_thread::sleep_for(period);
  std::string status = step();
  if (status != "healthy" && status != "ignored")
    log("hub watchdog: " + status + " (failing checks " + std::to_string(fails) + ", restarts " +
        std::to_string(tries) + ")");
  return status;
}

void Watchdog::run(std::chrono::milliseconds period, const LogFn& log) {
  while (true) checkOnce(period, log);
}

void restartHook() {
  if (auto r = requestHubRestart(); !r)
    logLine("hub watchdog: cannot ask for a restart: " + r.error().message);
}

void giveUpHook() { std::thread(tellHubDown).detach(); }

void startWatchdog() {
  std::thread([] {
    Watchdog w{probeHub, restartHook, giveUpHook, {}};
    w.run(kWatchdogPeriod, logLine);
  }).detach();
}

}  // namespace wv::app
