// Recovery after the computer slept: the wake test on the supervision tick,
// and the scan of the process table for this program's WebKit children.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/gobj.h"

namespace wv::shell {

class Window;

// Real time that passed between two ticks beyond the monotonic time that
// passed (the monotonic clock stands still during sleep) that means a wake.
inline constexpr int64_t kWakeGapUs = 300'000'000;

// Whether this tick handles a wake. A simulated wake due at `fakeAtUs`
// (nonzero) is used up and stands for the clock test on its tick.
bool wakeDue(int64_t& fakeAtUs, int64_t monoNowUs, int64_t realPassedUs, int64_t monoPassedUs);

// A decimal number at the start of `text`, as the test variables read; text
// that is not a number counts as 0.
int64_t leadingNumber(const char* text);

// A process's name and parent from the text of its /proc/PID/stat. The name
// is what lies between the first "(" and the last ")", so names holding
// blanks or parentheses read right.
struct ProcStat {
  std::string name;
  pid_t parent = 0;
};
std::optional<ProcStat> parseProcStat(std::string_view text);

// Direct children of `parent` whose name begins with `namePrefix`, found in
// the process table at `procDir`. Entries that cannot be read (a process that
// ended during the scan, a stat that does not parse) are passed over.
std::vector<pid_t> childrenNamed(const std::string& procDir, pid_t parent, std::string_view namePrefix);

// The port the server check connects to: the one the origin names, else 80
// for http and 443 for https (and for an origin it cannot read).
uint16_t serverCheckPort(const char* origin);

// WV_TEST_WAKE_AT: the monotonic time of a simulated wake, 0 for none.
int64_t fakeWakeFromEnv(int64_t startMonoUs);

// The window's recovery after a wake: a check that the app's server accepts
// connections (again every 10 s until it does), then the network process
// ended and the page reloaded.
class WakeRecovery {
 public:
  explicit WakeRecovery(Window& window) : window_(window) {}
  ~WakeRecovery() { g_cancellable_cancel(cancel_.get()); }
  WakeRecovery(const WakeRecovery&) = delete;
  WakeRecovery& operator=(const WakeRecovery&) = delete;

  // Whether the tick at `monoNowUs` handles a wake (see wakeDue).
  bool due(int64_t monoNowUs, int64_t realPassedUs, int64_t monoPassedUs) {
    return wakeDue(fakeAtUs_, monoNowUs, realPassedUs, monoPassedUs);
  }
  // A server check in flight, or its retry pending.
  bool waiting() const { return checkRunning_ || retry_; }
  void onWake();

 private:
  static gboolean onRetry(gpointer self) noexcept;
  static void onServerCheckDone(GObject* client, GAsyncResult* result, gpointer self) noexcept;
  static gboolean onReload(gpointer self) noexcept;
  void checkServer();
  void reload();

  Window& window_;
  int64_t fakeAtUs_ = fakeWakeFromEnv(g_get_monotonic_time());
  bool checkRunning_ = false;
  GSrc retry_;
  GSrc reload_;
  GObj<GCancellable> cancel_{g_cancellable_new()};
};

}  // namespace wv::shell
