/*
 * Turns the hub's answer into one step; a foreground start depends on linked alone.
 */
#include "app/instance/startplan.h"

namespace wv::app {

StartStep startStep(const HubSnapshot& hub, bool trayHost, bool background) {
  if (background && (!hub.linked || !trayHost)) return StartStep::kQuietStop;
  return hub.linked ? StartStep::kOpen : StartStep::kLinkFirst;
}

}  // namespace wv::app
