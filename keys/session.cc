#include "keys/session.h"

#include "keys/portal.h"
#include "keys/x11.h"

namespace wv::keys {

bool waylandSession(std::string_view waylandDisplay, std::string_view sessionType) {
  return !waylandDisplay.empty() || sessionType == "wayland";
}

BackendResult<std::unique_ptr<Backend>> newBackend(bool wayland, Channel<bool>& events,
                                                   const std::string& display, std::stop_token stop) {
  if (wayland) return newPortal(events, {}, kPortalResponseLimit, std::move(stop));
  return newX11(events, display, std::move(stop));
}

}  // namespace wv::keys
