// Light or dark as the desktop says. Desktops publish the user's choice
// through the desktop portal's Settings ("org.freedesktop.appearance"
// "color-scheme"); GTK 3 never reads it, and WebKit derives the page's
// prefers-color-scheme from GTK's gtk-application-prefer-dark-theme. So the
// portal's value is copied into that setting, at start and on every change.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>

#include "common/bus/portalsettings.h"

namespace wv::shell {

// The color-scheme value in a portal answer: Read's reply ((<<u>>,) in
// version 1 portals, which wrap it twice), ReadOne's ((<u>,)), or the value
// of a SettingChanged signal (<u>). nullopt for anything else.
std::optional<std::uint32_t> colorScheme(GVariant* value);

// Whether GTK should prefer the dark theme: 1 asks for dark, 2 for light;
// 0, an unknown value or none leaves GTK's own choice (`own`).
bool preferDark(std::optional<std::uint32_t> scheme, bool own);

// Follows the portal's color scheme into GTK's settings, on the default main
// loop. Without a portal, or one without the setting, GTK keeps its own
// value.
class Appearance {
 public:
  Appearance();

 private:
  void apply(std::optional<std::uint32_t> scheme);

  // GTK's value before the portal's first word, for "no preference".
  bool own_;
  bus::PortalSettings settings_;
};

}  // namespace wv::shell
