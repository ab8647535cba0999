// The supervision tick and the page's process: probes the page while the
// window is visible, loads the page again when its process ends, and keeps a
// page whose process dies at every load from making the program spin.
#include "app/shell/supervision.h"

#include <algorithm>
#include <iterator>

#include "app/shell/globals.h"
#include "app/shell/handlers.h"
#include "app/shell/wake.h"

namespace wv::shell {

ProbeAction probeTick(Probe& probe, int64_t nowUs, bool visible) {
  if (!visible) {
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

void onProbeAnswer(GObject* view, GAsyncResult* result, gpointer) noexcept {
  // Every completion is an answer, a script error included.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  probeReset(probe);
}

// The address to show again: the one the view showed, else the app's origin.
const char* pageAddress() {
  const char* uri = webkit_web_view_get_uri(webView);
  return uri && *uri ? uri : appOrigin;
}

gboolean loadPageAgain(gpointer) noexcept {
  pageLoadSource = 0;
  if (const char* uri = pageAddress()) webkit_web_view_load_uri(webView, uri);
  return G_SOURCE_REMOVE;
}

bool drawsWithoutGpu() {
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(webView)) ==
         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace

gboolean onTick(gpointer) noexcept {
  if (!webView) return G_SOURCE_CONTINUE;
  const gint64 realNow = g_get_real_time(), monoNow = g_get_monotonic_time();
  const gint64 realPassed = realNow - lastTickRealUs, monoPassed = monoNow - lastTickMonoUs;
  lastTickRealUs = realNow;
  lastTickMonoUs = monoNow;

  if (wakeDue(fakeWakeAtUs, monoNow, realPassed, monoPassed)) {
    handleWake();
    return G_SOURCE_CONTINUE;
  }
  // While a wake recovery waits for the server, the page is left alone.
  if (serverRetrySource || serverCheckRunning) return G_SOURCE_CONTINUE;
  checkForReplacement();
  // A page waiting out a back-off has no process to ask.
  if (pageLoadSource) return G_SOURCE_CONTINUE;

  switch (probeTick(probe, monoNow, windowVisible())) {
    case ProbeAction::kNothing:
      break;
    case ProbeAction::kSend:
      webkit_web_view_evaluate_javascript(webView, "1", -1, nullptr, nullptr, nullptr, onProbeAnswer,
                                          nullptr);
      break;
    case ProbeAction::kRestart:
      g_message("wrenvale-app: the page stopped answering, restarting its web process");
      webkit_web_view_terminate_web_process(webView);
      break;
  }
  return G_SOURCE_CONTINUE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) noexcept {
  g_message("wrenvale-app: the page's process ended (reason %d), loading the page again", int(reason));
  const EndVerdict verdict =
      pageEnds.onEnd(g_get_monotonic_time(),
                     softwareSwitchAllowed(g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE"),
                                           g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), drawsWithoutGpu()));
  if (verdict.useSoftware) {
    g_message("wrenvale-app: the page's process keeps ending: drawing the page without the GPU from now on");
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(webView),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (pageLoadSource) return;  // a load is already on its way
  if (verdict.waitUs > 0) {
    g_message("wrenvale-app: the page's process keeps ending: loading the page again in %d s",
              int(verdict.waitUs / kSecondUs));
    pageLoadSource = g_timeout_add(guint(verdict.waitUs / 1000), loadPageAgain, nullptr);
    return;
  }
  loadPageAgain(nullptr);
}

}  // namespace wv::shell
