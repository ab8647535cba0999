// Keeping the page alive: the answer probe of the supervision tick, the
// reload after the page's process ended, and the bound on how often that
// happens when the process dies at every load.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>

#include "common/gobj.h"

namespace wv::shell {

class Window;

inline constexpr int64_t kSecondUs = 1'000'000;
// A probe still unanswered more than this long after it went out is missed.
inline constexpr int64_t kProbeDeadlineUs = 10 * kSecondUs;

// The answer probe: a trivial script sent to the page on the tick.
struct Probe {
  bool pending = false;
  int64_t startedUs = 0;  // monotonic time the pending probe went out
  int misses = 0;         // unanswered probes in a row
};

enum class ProbeAction {
  kNothing,
  kSend,     // send a probe now (the state already says it is pending)
  kRestart,  // the second miss in a row: end the page's process
};

// One tick of the probe at monotonic `nowUs`. A hidden window is not probed
// and forgets what it was waiting for; so does a page with a script dialog
// open, whose scripts wait for the person's answer.
ProbeAction probeTick(Probe& probe, int64_t nowUs, bool visible, bool dialogOpen);

// Any completion of a probe, a wake and a reload after a wake start it over.
void probeReset(Probe& probe);

// What to do after the page's process ended.
struct EndVerdict {
  int64_t waitUs = 0;        // 0: load the page again at once
  bool useSoftware = false;  // draw without the GPU from now on, then load
};

// Ends of the page's process. Three ends within a minute of the page running
// mean it keeps ending: the first time, when allowed, the remedy is drawing
// without the GPU; after that each load waits 10 s, then 30 s, then 60 s for
// as long as it keeps ending. Time spent waiting does not count towards the
// minute, so the waits do not make a dying page look healthy.
class PageEnds {
 public:
  static constexpr int64_t kWindowUs = 60 * kSecondUs;
  static constexpr int kEndsThatCount = 3;
  static constexpr int64_t kWaitsUs[] = {10 * kSecondUs, 30 * kSecondUs, 60 * kSecondUs};

  // An end at monotonic `nowUs`; `softwareAllowed` when the switch to
  // drawing without the GPU is still open.
  EndVerdict onEnd(int64_t nowUs, bool softwareAllowed);

 private:
  std::deque<int64_t> ends_;  // on the running clock: monotonic time minus the waits
  int64_t waitedUs_ = 0;
  int step_ = 0;  // index of the next wait
};

// Whether the view may switch to drawing without the GPU: not when it already
// does, and never against a choice the user made in the environment (either
// variable set, to any value).
bool softwareSwitchAllowed(const char* disableCompositing, const char* disableDmabuf, bool alreadySoftware);
// The same for this process's environment and the view's drawing path (a
// null view: before there is one).
bool softwareSwitchAllowedNow(WebKitWebView* view);
// Draws the view's pages without the GPU from its next load on.
void drawWithoutGpu(WebKitWebView* view);

// The window's supervision: the page probe on the self-care tick and the
// page's process ending.
class Supervision {
 public:
  explicit Supervision(Window& window) : window_(window) {}
  ~Supervision() { g_cancellable_cancel(cancel_.get()); }
  Supervision(const Supervision&) = delete;
  Supervision& operator=(const Supervision&) = delete;

  // One tick at monotonic `monoNowUs`.
  void tick(int64_t monoNowUs);
  // The page's process ended for `reason` (WebKit's termination reason).
  void onPageEnded(int reason);
  // A wake, and the reload after one, start the probe over.
  void resetProbe() { probeReset(probe_); }

 private:
  static void onProbeAnswer(GObject* view, GAsyncResult* result, gpointer self) noexcept;
  static gboolean onLoadAgain(gpointer self) noexcept;
  void loadPageAgain();

  Window& window_;
  Probe probe_;
  PageEnds pageEnds_;
  GSrc pageLoad_;  // the delayed load after the process kept ending
  GObj<GCancellable> cancel_{g_cancellable_new()};
};

}  // namespace wv::shell
