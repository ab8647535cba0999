#include "app/shell/selfcare.h"

#include "common/timer.h"

namespace wv::shell {

SelfCare::SelfCare(Window& window)
    // A wake and the reload after it start the probe over.
    : replacement_(window), wake_(window, [this] { supervision_.resetProbe(); }), supervision_(window) {}

void SelfCare::start() {
  lastTickRealUs_ = g_get_real_time();
  lastTickMonoUs_ = g_get_monotonic_time();
  tick_ = attachTimer(g_timeout_source_new_seconds(5), onTick, this);
}

gboolean SelfCare::onTick(gpointer self) noexcept {
  static_cast<SelfCare*>(self)->tick();
  return G_SOURCE_CONTINUE;
}

void SelfCare::tick() {
  const gint64 realNow = g_get_real_time(), monoNow = g_get_monotonic_time();
  const gint64 realPassed = realNow - lastTickRealUs_, monoPassed = monoNow - lastTickMonoUs_;
  lastTickRealUs_ = realNow;
  lastTickMonoUs_ = monoNow;

  if (wake_.due(monoNow, realPassed, monoPassed)) {
    // A program updated while the computer slept is replaced at once.
    if (programFileReplaced()) replacement_.replaceNow("the computer woke from sleep");
    wake_.onWake();
    return;
  }
  // While a wake recovery waits for the server, the page is left alone.
  if (wake_.waiting()) return;
  replacement_.check();
  supervision_.tick(monoNow);
}

}  // namespace wv::shell
