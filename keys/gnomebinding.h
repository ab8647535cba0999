// The push-to-talk key as a GNOME custom shortcut: an entry of our own in
// gnome-settings-daemon's media-keys settings, whose command tells the
// running program that the key was pressed. The person's own shortcuts in
// the same list are kept as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "keys/activations.h"
#include "keys/voicekey/codes.h"

namespace wv::keys {

inline constexpr std::string_view kMediaKeysSchema = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr std::string_view kCustomKeySchema =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// Our entry; GNOME Settings lists it under Custom Shortcuts by its name.
inline constexpr std::string_view kCustomKeyPath =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/wrenvale-push-to-talk/";
inline constexpr std::string_view kCustomKeyName = "Wrenvale push-to-talk";

inline constexpr std::string_view kNoMediaKeysText =
    "This GNOME has no custom shortcuts (gnome-settings-daemon’s media keys are missing) and no global "
    "shortcuts portal — install gnome-settings-daemon, or log in with “GNOME on Xorg” to use the key.";

// GNOME's form of the key: "<Control><Alt><Shift><Super>" as set, then the
// key's X keysym name ("<Control>F8"). The key's code must be in the table.
std::string gnomeAccelerator(const voicekey::Key& key);

// The list of custom shortcut paths with `path` added at its end, unless it
// is there already; every other entry stays, in its order.
std::vector<std::string> withPath(std::vector<std::string> paths, std::string_view path);
// The list without `path`; every other entry stays, in its order.
std::vector<std::string> withoutPath(std::vector<std::string> paths, std::string_view path);

// The GSettings side. Each fails with the text to report when GNOME's
// media-keys schemas are not installed; a change is written out before it
// returns.
// Writes our entry (name, `command`, the key) and lists it.
Result<void> bindCustomKey(const voicekey::Key& key, const std::string& command);
// Takes our entry off the list and resets its values.
Result<void> unbindCustomKey();
// Whether the schemas are there.
bool customKeysInstalled();
// GNOME's keyboard auto-repeat as set now; GNOME's defaults where its
// schema is missing.
Repeat keyboardRepeat();

}  // namespace wv::keys
