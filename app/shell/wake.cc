// After a sleep the page's connections, held by WebKit's network process,
// are dead. A wake is found on the tick; once the app's server accepts a
// connection again the network process is ended, so that every connection is
// opened anew, and the page reloads.
#include "app/shell/wake.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/shell/window.h"
#include "common/fd.h"
#include "common/log.h"
#include "common/proc.h"
#include "common/timer.h"

namespace wv::shell {

// Real time counts a sleep and monotonic time does not: a tick 5 s after the last one, with an
// hour's sleep between, passes 3605 s against 5 s, a gap of 3600 s to hold against kWakeGapUs.
bool wakeDue(int64_t& fakeAtUs, int64_t fakeEveryUs, int64_t monoNowUs, int64_t realPassedUs,
             int64_t monoPassedUs) {
  if (fakeAtUs != 0 && monoNowUs >= fakeAtUs) {
    // Counted from now rather than from the missed time, so a late tick yields one fake wake, not
    // a burst; 0 turns them off.
    fakeAtUs = fakeEveryUs > 0 ? monoNowUs + fakeEveryUs : 0;
    return true;
  }
  return realPassedUs - monoPassedUs > kWakeGapUs;
}

int64_t leadingNumber(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }

int64_t fakeWakeFromEnv(int64_t startMonoUs) {
  const char* at = g_getenv("WV_TEST_WAKE_AT");
  return at ? startMonoUs + leadingNumber(at) * kSecondUs : 0;
}

// The margin of a second spares a process started around the wake: at 100 ticks a second and a
// wake seen at tick 5000, a start at 4900 qualifies and one at 4901 does not. A start time of 0
// never does.
bool startedBeforeWake(uint64_t startTicks, uint64_t wakeSeenTicks, uint64_t ticksPerSecond) {
  return startTicks != 0 && startTicks + ticksPerSecond <= wakeSeenTicks;
}

int64_t fakeWakeEveryFromEnv() { return leadingNumber(g_getenv("WV_TEST_WAKE_EVERY")) * kSecondUs; }

namespace {

constexpr const char* kNetworkProcessName = "WebKitNetworkPr";  // the kernel keeps 15 characters

uint64_t ticksPerSecond() { return uint64_t(::sysconf(_SC_CLK_TCK)); }

// The boot clock (sleep included, as the process table's start times) in clock ticks.
uint64_t bootTicksNow() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // Multiplies before dividing, or the fraction would be lost: at 100 ticks a second, 12.34 s
  // gives 1200 + 34.
  return uint64_t(now.tv_sec) * ticksPerSecond() + uint64_t(now.tv_nsec) * ticksPerSecond() / 1'000'000'000;
}

void endNetworkProcess(uint64_t wakeSeenTicks) {
  for (pid_t pid : childrenNamed("/proc", ::getpid(), kNetworkProcessName)) {
    // The process may have ended since it was listed.
    const auto stat = readProcStat("/proc", pid);
    if (!stat || !startedBeforeWake(stat->startTicks, wakeSeenTicks, ticksPerSecond())) continue;
    logLine("ending the network process (" + std::to_string(pid) +
            "): its connections are from before the sleep");
    ::kill(pid, SIGKILL);
  }
}

}  // namespace

void WakeRecovery::onWake() {
  logLine(
      "the computer woke from sleep: checking the server, then loading the page again on new connections");
  // Taken here, not when the server answers: retries can go on for long, and a network process
  // started meanwhile must not be ended.
  wakeSeenTicks_ = bootTicksNow();
  retry_.reset();
  restarted_();
  checkServer();
}

void WakeRecovery::checkServer() {
  // start refuses while a check is running; that check's own result then carries the recovery on.
  if (const char* origin = window_.origin())
    check_.start(origin, [this](const std::string& whyNot) { onServerCheckDone(whyNot); });
}

gboolean WakeRecovery::onRetry(gpointer self) noexcept {
  auto* wake = static_cast<WakeRecovery*>(self);
  wake->retry_.reset();
  wake->checkServer();
  return G_SOURCE_REMOVE;
}

void WakeRecovery::onServerCheckDone(const std::string& whyNot) {
  if (whyNot.empty()) {
    if (!g_getenv("WV_TEST_KEEP_CONNECTIONS")) endNetworkProcess(wakeSeenTicks_);
    // kill returns before the process is gone, so the reload follows on a timer.
    reload_ = attachTimer(g_timeout_source_new(500), onReload, this);
    return;
  }
  logLine("after the wake, the server doesn't answer yet (" + whyNot + "): again in 10 s");
  // Repeats without limit until the server accepts or a new wake drops the timer and checks at
  // once.
  retry_ = attachTimer(g_timeout_source_new_seconds(10), onRetry, this);
}

gboolean WakeRecovery::onReload(gpointer self) noexcept {
  auto* wake = static_cast<WakeRecovery*>(self);
  wake->reload_.reset();
  wake->reload();
  return G_SOURCE_REMOVE;
}

void WakeRecovery::reload() {
  logLine("reloading the page (the computer woke from sleep and the server answers)");
  restarted_();
  WebKitWebView* view = window_.view();
  // A view without an address has nothing to reload, so it gets the app's origin.
  if (webkit_web_view_get_uri(view))
    webkit_web_view_reload(view);
  else if (const char* origin = window_.origin())
    webkit_web_view_load_uri(view, origin);
}

}  // namespace wv::shell
