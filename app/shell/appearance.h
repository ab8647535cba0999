// Light or dark as the desktop says. Desktops publish the user's choice
// through the desktop portal's Settings ("org.freedesktop.appearance"
// "color-scheme"); GTK 3 never reads it, and WebKit derives the page's
// prefers-color-scheme from GTK's gtk-application-prefer-dark-theme. So the
// portal's value is copied into that setting, at start and on every change.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>

#include "common/gobj.h"

namespace wv::shell {

// The color-scheme value in a portal answer: Read's reply ((<<u>>,) in
// version 1 portals, which wrap it twice), ReadOne's ((<u>,)), or the value
// of a SettingChanged signal (<u>). nullopt for anything else.
std::optional<std::uint32_t> colorScheme(GVariant* value);

// Whether GTK should prefer the dark theme: 1 asks for dark, 2 for light;
// 0, an unknown value or none leaves GTK's own choice (`own`).
bool preferDark(std::optional<std::uint32_t> scheme, bool own);

// Follows the portal's color scheme into GTK's settings, on the default main
// loop. Asks the bus to start the portal when it does not run; without a
// portal, or one without the setting, GTK keeps its own value. Everything it
// started is cancelled when it goes.
class Appearance {
 public:
  Appearance();
  ~Appearance();
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

 private:
  static void onBus(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void onProxy(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void onRead(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void onSignal(GDBusProxy* proxy, const gchar* sender, const gchar* signal, GVariant* parameters,
                       gpointer data) noexcept;
  void read();
  void apply(std::optional<std::uint32_t> scheme);

  GObj<GCancellable> cancel_;
  GObj<GDBusProxy> proxy_;
  // GTK's value before the portal's first word, for "no preference".
  bool own_;
  // A change seen before the first read answered wins over that answer.
  bool changed_ = false;
};

}  // namespace wv::shell
