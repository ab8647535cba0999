// Recovery after the computer slept: the wake test on the self-care tick and
// the network process ended once the app's server answers again.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/servercheck.h"
#include "common/gobj.h"

namespace wv::shell {

class Window;

// Real time that passed between two ticks beyond the monotonic time that
// passed (the monotonic clock stands still during sleep) that means a wake.
inline constexpr int64_t kWakeGapUs = 300'000'000;

// Whether this tick handles a wake. A simulated wake due at `fakeAtUs`
// (nonzero) stands for the clock test on its tick and is used up, or, with
// `fakeEveryUs` nonzero, moved that far past this tick.
bool wakeDue(int64_t& fakeAtUs, int64_t fakeEveryUs, int64_t monoNowUs, int64_t realPassedUs,
             int64_t monoPassedUs);

// A decimal number at the start of `text`, as the test variables read; text
// that is not a number counts as 0.
int64_t leadingNumber(const char* text);

// Whether a network process that started at `startTicks` (clock ticks after
// boot) holds connections from before a wake seen at `wakeSeenTicks`: it
// started at least a second before. A younger one opened its connections
// after the sleep, and may still be starting, when WebKit ends the whole
// program should it go; an unknown start (0) is left alone too.
bool startedBeforeWake(uint64_t startTicks, uint64_t wakeSeenTicks, uint64_t ticksPerSecond);

// WV_TEST_WAKE_AT: the monotonic time of a simulated wake, 0 for none.
int64_t fakeWakeFromEnv(int64_t startMonoUs);
// WV_TEST_WAKE_EVERY: seconds between simulated wakes after the first one,
// 0 for the first one only.
int64_t fakeWakeEveryFromEnv();

// The window's recovery after a wake: a check that the app's server accepts
// connections (again every 10 s until it does), then the network process
// ended and the page reloaded.
class WakeRecovery {
 public:
  // `restarted` runs when the recovery begins and again when it reloads.
  WakeRecovery(Window& window, std::function<void()> restarted)
      : window_(window), restarted_(std::move(restarted)) {}
  WakeRecovery(const WakeRecovery&) = delete;
  WakeRecovery& operator=(const WakeRecovery&) = delete;

  // Whether the tick at `monoNowUs` handles a wake (see wakeDue).
  bool due(int64_t monoNowUs, int64_t realPassedUs, int64_t monoPassedUs) {
    return wakeDue(fakeAtUs_, fakeEveryUs_, monoNowUs, realPassedUs, monoPassedUs);
  }
  // A server check in flight, or its retry pending.
  bool waiting() const { return check_.running() || retry_; }
  void onWake();

 private:
  static gboolean onRetry(gpointer self) noexcept;
  static gboolean onReload(gpointer self) noexcept;
  void checkServer();
  void onServerCheckDone(const std::string& whyNot);
  void reload();

  Window& window_;
  std::function<void()> restarted_;
  int64_t fakeAtUs_ = fakeWakeFromEnv(g_get_monotonic_time());
  int64_t fakeEveryUs_ = fakeWakeEveryFromEnv();
  uint64_t wakeSeenTicks_ = 0;  // the boot clock, in clock ticks, when the last wake was seen
  ServerCheck check_;
  GSrc retry_;
  GSrc reload_;
};

}  // namespace wv::shell
