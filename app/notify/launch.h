// Opening an address in the desktop's default handler with the activation
// token the desktop gave us, so that the handler's window may come to the
// front: Wayland desktops take XDG_ACTIVATION_TOKEN, X11 ones
// DESKTOP_STARTUP_ID, from the environment of what starts.
#pragma once

#include <string>

#include "common/error.h"

namespace wv::app {

// Opens `uri` (a web address or a file:// URI) with its default handler;
// `token` goes into the handler's environment when it is one. Returns at
// once; the error is GIO's message (no handler, or it could not start).
Result<void> openWithToken(const std::string& uri, const std::string& token);

}  // namespace wv::app
