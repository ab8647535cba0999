// The com.canonical.dbusmenu methods a tray host calls on the menu, as a
// table of handlers: each reads its arguments, answers the call and passes
// clicks on to the program.
#pragma once

#include <gio/gio.h>

#include "app/tray/menu.h"
#include "common/channel.h"

namespace wv::tray {

// Answers one call of `method` on `menu`; a click on a clickable item goes
// to `clicks`, an unknown method gets an error reply. The caller holds
// whatever guards the menu.
void answerMenuMethod(const Menu& menu, Channel<ItemId>& clicks, const char* method, GVariant* params,
                      GDBusMethodInvocation* inv);

}  // namespace wv::tray
