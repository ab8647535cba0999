#include "keys/session.h"

#include "keys/portal.h"
#include "keys/x11.h"

namespace wv::keys {

bool waylandSession(std::string_view waylandDisplay, std::string_view sessionType) {
  return !waylandDisplay.empty() || sessionType == "wayland";
}

BackendResult<std::unique_ptr<Backend>> newBackend(bool wayland, Channel<bool>& events,
                                                   const std::string& display) {
  if (wayland) return newPortal(events);
  return newX11(events, display);
}

}  // namespace wv::keys
