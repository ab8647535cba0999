// Opening an address in the desktop's default handler, or a file in its
// folder, with the activation token the desktop gave us, so that the window
// that opens may come to the front: Wayland desktops take
// XDG_ACTIVATION_TOKEN, X11 ones DESKTOP_STARTUP_ID, from the environment of
// what starts, and a file manager takes it with the call.
#pragma once

#include <string>

#include "common/error.h"

namespace wv::app {

// Opens `uri` (a web address or a file:// URI) with its default handler;
// `token` goes into the handler's environment when it is one. Returns at
// once; the error is GIO's message (no handler, or it could not start).
Result<void> openWithToken(const std::string& uri, const std::string& token);

// Shows the file at `path` (absolute) in its folder, picked out, where a file
// manager offers that on the session bus (org.freedesktop.FileManager1);
// else opens the folder with openWithToken. `token` goes along either way.
// Waits for the file manager's answer, which may take a start of it: call it
// where a wait is no harm, as on the notifier's thread.
Result<void> showInFolder(const std::string& path, const std::string& token);

}  // namespace wv::app
