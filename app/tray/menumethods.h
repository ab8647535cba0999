// The com.canonical.dbusmenu methods a tray host calls on the menu, as a
// table of handlers on the interface's skeleton: each reads its arguments,
// answers the call and passes clicks on to the program.
#pragma once

#include <functional>
#include <mutex>

#include "app/tray/dbusmenu_iface.h"
#include "app/tray/menu.h"

namespace wv::tray {

// What the handlers reach: the menu, under the lock that guards it, and
// where a click on a clickable item goes (called under that lock, so it
// must only queue the click).
struct MenuAccess {
  std::mutex& mu;
  const Menu& menu;
  std::function<void(ItemId)> clicked;
};

// Connects each method's handler to `skeleton`; `access` must outlive it.
// The handlers run where the skeleton is exported.
void serveMenuMethods(WvTrayDbusmenu* skeleton, MenuAccess& access);

}  // namespace wv::tray
