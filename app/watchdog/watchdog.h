// The hub watchdog: once a minute a health check; restart requests while the
// hub stays down, and a give-up with a notice after the fifth vain one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/watchdog/probe.h"

namespace wv::app {

inline constexpr std::chrono::milliseconds kWatchdogPeriod{60000};
inline constexpr std::int64_t kFailsBeforeFirstRestart = 2;
inline constexpr std::int64_t kChecksBetweenRestarts = 4;
inline constexpr std::int64_t kRestartsBeforeGivingUp = 5;

// The check period from the test setting WV_TEST_WATCHDOG_PERIOD (`text`,
// whole milliseconds), so that a run of the real program sees the give-up
// in seconds; kWatchdogPeriod when unset or not a positive number.
std::chrono::milliseconds watchdogPeriod(const char* text);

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
  // Clears the record; returns `status` unchanged.
  WatchdogStatus reset(WatchdogStatus status);
  // Checks, logs what is worth logging; returns the status.
  WatchdogStatus checkOnce(const LogFn& log);
};

// Asks for a restart; a failed request is logged, not raised.
void restartHook();

// The watchdog's task: a check every `period`, for as long as its owner
// keeps it. Going away stops the task at once, a check in flight included
// (the probe gets the stop token).
class HubWatchdog {
 public:
  using Probe = std::function<HubHealth(std::stop_token)>;
  // `giveUp` runs on the task and must not block: it only starts the notice.
  HubWatchdog(Probe probe, std::function<void()> restart, std::function<void()> giveUp, LogFn log,
              std::chrono::milliseconds period = kWatchdogPeriod);
  HubWatchdog(const HubWatchdog&) = delete;
  HubWatchdog& operator=(const HubWatchdog&) = delete;

  // True while the watchdog has given up on the hub; the tray shows its help
  // item from it.
  bool gaveUp() const { return gaveUp_.load(); }

 private:
  void run(std::stop_token stop, Probe probe, Watchdog watchdog, LogFn log, std::chrono::milliseconds period);

  std::atomic<bool> gaveUp_{false};
  std::jthread task_;  // last, so it stops before the flag goes
};

}  // namespace wv::app
