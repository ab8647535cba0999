// The supervision tick and the page's process: probes the page while the
// window is visible, loads the page again when its process ends, and keeps a
// page whose process dies at every load from making the program spin.
#include "app/shell/supervision.h"

#include <algorithm>
#include <iterator>

#include "app/shell/window.h"
#include "common/log.h"
#include "common/timer.h"

namespace wv::shell {

ProbeAction probeTick(Probe& probe, int64_t nowUs, bool visible, bool dialogOpen) {
  if (!visible || dialogOpen) {
    probeReset(probe);
    return ProbeAction::kNothing;
  }
  if (!probe.pending) {
    probe.pending = true;
    probe.startedUs = nowUs;
    return ProbeAction::kSend;
  }
  if (nowUs - probe.startedUs <= kProbeDeadlineUs) return ProbeAction::kNothing;
  probe.pending = false;
  if (++probe.misses < 2) return ProbeAction::kNothing;
  probe.misses = 0;
  return ProbeAction::kRestart;
}

void probeReset(Probe& probe) {
  probe.pending = false;
  probe.misses = 0;
}

EndVerdict PageEnds::onEnd(int64_t nowUs, bool softwareAllowed) {
  const int64_t running = nowUs - waitedUs_;
  while (!ends_.empty() && running - ends_.front() > kWindowUs) ends_.pop_front();
  ends_.push_back(running);
  if (int(ends_.size()) < kEndsThatCount) {
    step_ = 0;
    return {};
  }
  if (softwareAllowed) return {.waitUs = 0, .useSoftware = true};
  const int64_t wait = kWaitsUs[step_];
  step_ = std::min<int>(step_ + 1, int(std::size(kWaitsUs)) - 1);
  waitedUs_ += wait;
  return {.waitUs = wait, .useSoftware = false};
}

bool softwareSwitchAllowed(const char* disableCompositing, const char* disableDmabuf, bool alreadySoftware) {
  return !disableCompositing && !disableDmabuf && !alreadySoftware;
}

namespace {

// The address to show again: the one the view showed, else the app's origin.
const char* pageAddress(Window& window) {
  const char* uri = webkit_web_view_get_uri(window.view());
  return uri && *uri ? uri : window.origin();
}

}  // namespace

bool softwareSwitchAllowedNow(WebKitWebView* view) {
  const bool software =
      view && webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) ==
                  WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  return softwareSwitchAllowed(g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE"),
                               g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), software);
}

void drawWithoutGpu(WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void Supervision::tick(int64_t monoNow) {
  // A page waiting out a back-off has no process to ask.
  if (pageLoad_) return;

  switch (probeTick(probe_, monoNow, window_.visible(), window_.dialogs().open())) {
    case ProbeAction::kNothing:
      break;
    case ProbeAction::kSend:
      webkit_web_view_evaluate_javascript(window_.view(), "1", -1, nullptr, nullptr, cancel_.get(),
                                          onProbeAnswer, this);
      break;
    case ProbeAction::kRestart:
      logLine("the page stopped answering, restarting its web process");
      webkit_web_view_terminate_web_process(window_.view());
      break;
  }
}

void Supervision::onProbeAnswer(GObject* view, GAsyncResult* result, gpointer self) noexcept {
  GError* raw = nullptr;
  GObj<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw));
  GErr error(raw);
  // Cancelled: the supervision is gone.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // Every other completion is an answer, a script error included.
  static_cast<Supervision*>(self)->resetProbe();
}

gboolean Supervision::onLoadAgain(gpointer self) noexcept {
  auto* supervision = static_cast<Supervision*>(self);
  supervision->pageLoad_.reset();
  supervision->loadPageAgain();
  return G_SOURCE_REMOVE;
}

void Supervision::loadPageAgain() {
  if (const char* uri = pageAddress(window_)) webkit_web_view_load_uri(window_.view(), uri);
}

void Supervision::onPageEnded(int reason) {
  logLine("the page's process ended (reason " + std::to_string(reason) + "), loading the page again");
  WebKitWebView* view = window_.view();
  const EndVerdict verdict = pageEnds_.onEnd(g_get_monotonic_time(), softwareSwitchAllowedNow(view));
  if (verdict.useSoftware) {
    logLine("the page's process keeps ending: drawing the page without the GPU from now on");
    drawWithoutGpu(view);
  }
  if (pageLoad_) return;  // a load is already on its way
  if (verdict.waitUs > 0) {
    logLine("the page's process keeps ending: loading the page again in " +
            std::to_string(verdict.waitUs / kSecondUs) + " s");
    pageLoad_ = attachTimer(g_timeout_source_new(guint(verdict.waitUs / 1000)), onLoadAgain, this);
    return;
  }
  loadPageAgain();
}

}  // namespace wv::shell
