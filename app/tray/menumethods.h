// The com.canonical.dbusmenu methods a tray host calls on the menu, as a
// table of handlers on the interface's skeleton: each reads its arguments,
// answers the call and passes clicks on to the program.
#pragma once

#include <mutex>

#include "app/tray/dbusmenu_iface.h"
#include "app/tray/menu.h"
#include "common/channel.h"

namespace wv::tray {

// What the handlers reach: the menu, under the lock that guards it, and the
// queue a click on a clickable item goes to.
struct MenuAccess {
  std::mutex& mu;
  const Menu& menu;
  Channel<ItemId>& clicks;
};

// Connects each method's handler to `skeleton`; `access` must outlive it.
// The handlers run where the skeleton is exported.
void serveMenuMethods(WvTrayDbusmenu* skeleton, MenuAccess& access);

}  // namespace wv::tray
