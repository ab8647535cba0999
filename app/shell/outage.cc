/*
 * Runs a cycle of failure, wait, check and reload. A failed app load puts up the substitute page
 * and sets a timer; the timer starts a connection check, whose answer either sets another timer or
 * loads the failed address again. A non-empty failedUri_ marks the outage, and onCommitted ends it
 * once a page arrives with an HTTP status.
 */
#include "app/shell/outage.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "app/shell/outage_html.h"
#include "app/shell/rules.h"
#include "app/shell/window.h"
#include "app/watchdog/help.h"
#include "common/log.h"
#include "common/timer.h"

namespace wv::shell {

bool showsOutage(const char* origin, const char* failingUri, GQuark domain, int code) {
  if (!isAppUrl(origin, failingUri)) return false;
  if (domain == WEBKIT_NETWORK_ERROR && code == WEBKIT_NETWORK_ERROR_CANCELLED) return false;
  if (domain == G_IO_ERROR && code == G_IO_ERROR_CANCELLED) return false;
  return domain != WEBKIT_POLICY_ERROR && domain != WEBKIT_DOWNLOAD_ERROR && domain != WEBKIT_PLUGIN_ERROR;
}

int64_t outageRetryMs(int attempt) {
  constexpr int64_t kFirstMs = 1000, kMostMs = 10'000;
  // Attempt 3 gives 1000 << 3 = 8000 ms; from 4 on the cap is returned without shifting, so a
  // growing count can't overflow.
  return attempt >= 4 ? kMostMs : std::min(kMostMs, kFirstMs << attempt);
}

bool Outage::onLoadFailed(const char* failingUri, const GError* error) {
  if (!showsOutage(window_.origin(), failingUri, error->domain, error->code)) return false;
  if (failedUri_.empty())
    logLine(std::string("the app doesn't answer (") + error->message +
            "): showing the window's own page until it does");
  failedUri_ = failingUri;
  // Opened before the load, so the page finds its channel when its scripts run; loadingOwnPage_
  // then keeps onLoadAllowed from closing it.
  listen(true);
  loadingOwnPage_ = true;
  webkit_web_view_load_alternate_html(window_.view(), kOutageHtml, failingUri, nullptr);
  waitAndCheck();
  return true;
}

void Outage::onCommitted(unsigned status) {
  loadingOwnPage_ = false;
  if (status == 0 || failedUri_.empty()) return;
  // A server answered: whatever it said, the app is back.
  failedUri_.clear();
  attempt_ = 0;
  timer_.reset();
  listen(false);
}

void Outage::onLoadAllowed() {
  if (!loadingOwnPage_) listen(false);
}

void Outage::onMessage(const std::string& text) {
  if (failedUri_.empty()) return;  // only the window's own page asks
  if (text == "retry") {
    // attempt_ is kept, so a retry that fails carries on with the longer waits.
    timer_.reset();
    loadAgain();
  } else if (text == "help") {
    app::showHubHelp("", app::HelpFrom::kWindow);
  }
}

void Outage::waitAndCheck() {
  timer_ = attachTimer(g_timeout_source_new(guint(outageRetryMs(attempt_++))), onTimer, this);
}

gboolean Outage::onTimer(gpointer self) noexcept {
  auto* outage = static_cast<Outage*>(self);
  // Emptied so that onChecked can tell a newer wait by a set timer_. If an earlier check still
  // runs, start refuses and that check's answer serves instead.
  outage->timer_.reset();
  outage->check_.start(outage->window_.origin(),
                       [outage](const std::string& whyNot) { outage->onChecked(whyNot); });
  return G_SOURCE_REMOVE;
}

void Outage::onChecked(const std::string& whyNot) {
  if (failedUri_.empty() || timer_) return;  // the app came back, or the person retried meanwhile
  if (!whyNot.empty()) {
    waitAndCheck();
    return;
  }
  loadAgain();
}

void Outage::listen(bool on) {
  // Repeated failures ask for a channel that may already be open; the handler is registered once.
  if (on == listening_) return;
  listening_ = on;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window_.view());
  if (on)
    webkit_user_content_manager_register_script_message_handler(content, kOutageChannel);
  else
    webkit_user_content_manager_unregister_script_message_handler(content, kOutageChannel);
}

void Outage::loadAgain() {
  logLine("loading the app again (" + failedUri_ + ")");
  // A load that fails again shows the window's page again and waits longer.
  webkit_web_view_load_uri(window_.view(), failedUri_.c_str());
}

}  // namespace wv::shell
