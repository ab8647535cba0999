#include "keys/session.h"

#include "common/envfile.h"
#include "keys/gnomeshortcut.h"
#include "keys/portal.h"
#include "keys/x11.h"

namespace wv::keys {

bool waylandSession(std::string_view waylandDisplay, std::string_view sessionType) {
  return !waylandDisplay.empty() || sessionType == "wayland";
}

BackendResult<std::unique_ptr<Backend>> newBackend(bool wayland, Channel<bool>& events,
                                                   const std::string& display, std::stop_token stop) {
  if (wayland) {
    const bool gnome = gnomeDesktop(getEnv("XDG_CURRENT_DESKTOP"));
    auto portal = newPortal(events, {}, kPortalResponseLimit, stop, gnome);
    // GNOME before 48 has no global shortcuts portal, but runs the
    // commands of its own custom shortcuts.
    if (!portal && isUnavailable(portal.error()) && !stop.stop_requested() && gnome)
      return newGnomeShortcut(events);
    return portal;
  }
  return newX11(events, display, std::move(stop));
}

}  // namespace wv::keys
