// The push-to-talk key on GNOME's Wayland where the desktop offers no global
// shortcuts portal (GNOME 43 to 47): a GNOME custom shortcut runs
// wrenvale-keys-press at the press and at every auto-repeat, and the
// activations that arrive on our socket become the talk's "down" and "up".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/channel.h"
#include "keys/backend.h"

namespace wv::keys {

// The detail of an "ok" report: how the key works here.
inline constexpr std::string_view kGnomeShortcutText =
    "GNOME shortcut: the key works through “Wrenvale push-to-talk” in GNOME Settings → Keyboard → "
    "Custom Shortcuts. If it does nothing, GNOME itself uses the key — choose another one in the app.";

// The shortcut's command: wrenvale-keys-press in the folder of `self` (this
// program's own path), shell-quoted as GNOME reads a command.
std::string pressCommand(std::string_view self);

// Whether the session is GNOME's, by XDG_CURRENT_DESKTOP (a colon-separated
// list such as "ubuntu:GNOME").
bool gnomeDesktop(std::string_view currentDesktop);

// Listens on the socket in the user's runtime folder and puts true (down)
// and false (up) on `events`, which must outlive the back end. Fails as
// unavailable when GNOME's custom shortcuts or the runtime folder are missing.
BackendResult<std::unique_ptr<Backend>> newGnomeShortcut(Channel<bool>& events);

}  // namespace wv::keys
