// Which back end this desktop session gets.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "keys/backend.h"

namespace wv::keys {

// Wayland when WAYLAND_DISPLAY is set and not empty, or else when
// XDG_SESSION_TYPE is exactly "wayland"; X11 otherwise.
bool waylandSession(std::string_view waylandDisplay, std::string_view sessionType);

// The back end for the session: the desktop portal on Wayland (on GNOME
// without the portal's global shortcuts, a GNOME custom shortcut), else X11
// grabs on the server `display` names. A stop requested on `stop` ends its
// waits on the portal or the X server at once.
BackendResult<std::unique_ptr<Backend>> newBackend(bool wayland, Channel<bool>& events,
                                                   const std::string& display, std::stop_token stop);

}  // namespace wv::keys
