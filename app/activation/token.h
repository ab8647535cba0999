// The activation token the desktop gives a program it starts or raises
// (Wayland's xdg-activation, X11's startup notification), which the window
// shows itself with so that the desktop lets it come forward.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wv::app {

// No token longer than this is passed on: a second start's could not travel
// in the 256 bytes the instance reads of a hand-off, and a tray host's is held
// to the same. Desktops' tokens are far shorter.
inline constexpr std::size_t kActivationTokenMax = 256;

// Whether `token` can be an activation token: printable ASCII without blanks.
bool activationTokenOK(std::string_view token);

// The activation token the desktop gave this start: XDG_ACTIVATION_TOKEN,
// else DESKTOP_STARTUP_ID; empty when neither holds an acceptable one.
std::string activationToken();
// The same, and both variables leave the environment, so that no program
// this process starts inherits a token that is used up. Call it before any
// thread starts.
std::string takeActivationToken();

}  // namespace wv::app
