// What a start of the instance does once the hub has answered.
#pragma once

#include "app/hub/origin.h"

namespace wv::app {

enum class StartStep {
  kQuietStop,  // a background start with nothing to show: end at once
  kLinkFirst,  // link this computer, then open the window on the link
  kOpen,       // open the window
};

// A background start ends quietly unless the computer is linked and a tray
// host can hold the hidden window (`trayHost` is read only for one); an
// unlinked computer is linked before the window opens.
StartStep startStep(const HubSnapshot& hub, bool trayHost, bool background);

}  // namespace wv::app
