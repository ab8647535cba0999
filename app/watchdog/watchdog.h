// The hub watchdog: once a minute a health check; restart requests while the
// hub stays down, and a give-up with a notice after the fifth vain one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/notify/notifier.h"
#include "app/watchdog/probe.h"

namespace wv::app {

// True while the watchdog has given up on the hub. Written only by the
// watchdog's task; the tray reads it to show its help item.
extern std::atomic<bool> watchdogGaveUp;

inline constexpr std::chrono::milliseconds kWatchdogPeriod{60000};
inline constexpr std::int64_t kFailsBeforeFirstRestart = 2;
inline constexpr std::int64_t kChecksBetweenRestarts = 4;
inline constexpr std::int64_t kRestartsBeforeGivingUp = 5;

using LogFn = std::function<void(std::string_view)>;

// What one check came to.
enum class WatchdogStatus { kHealthy, kIgnored, kWaiting, kRestarted, kNotified, kGaveUp };

// The status as the log writes it: "healthy", "ignored", "waiting",
// "restarted", "notified" or "gave up".
std::string_view statusText(WatchdogStatus status);

// One watchdog's state; it belongs to the watchdog's task alone.
struct Watchdog {
  std::function<HubHealth()> probe;
  std::function<void()> restart;
  std::function<void()> giveUp;
  std::function<void()> recovered;  // may be empty
  std::int64_t fails = 0;           // failing checks in a row
  std::int64_t tries = 0;           // restart requests since the last reset
  std::int64_t sinceTry = 0;        // failing checks since the last request
  bool gaveUp = false;

  // One check.
  WatchdogStatus step();
  // Clears the record and watchdogGaveUp; returns `status` unchanged.
  WatchdogStatus reset(WatchdogStatus status);
  // Sleeps for `period`, checks, logs what is worth logging; returns the status.
  WatchdogStatus checkOnce(std::chrono::milliseconds period, const LogFn& log);
  // checkOnce for ever.
  [[noreturn]] void run(std::chrono::milliseconds period, const LogFn& log);
};

// Asks for a restart; a failed request is logged, not raised.
void restartHook();
// Tells the user through the notifier, which returns at once, so the checks
// go on meanwhile.
void giveUpHook(Notifier& notifier);

// Starts the watchdog with probeHub and the two hooks on a background task
// for the life of the process; returns at once. Call once; `notifier` must
// live as long.
void startWatchdog(Notifier& notifier);

}  // namespace wv::app
