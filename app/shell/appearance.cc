/*
 * Keeps GTK's dark-theme setting in step with the color scheme from the portal settings. Each
 * value arrives as a variant, colorScheme unwraps it to a number, preferDark turns that into a
 * choice and apply writes it.
 */
#include "app/shell/appearance.h"

#include <gtk/gtk.h>

namespace wv::shell {

namespace {

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kDarkSetting = "gtk-application-prefer-dark-theme";

bool gtkPrefersDark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), kDarkSetting, &dark, nullptr);
  return dark;
}

}  // namespace

std::optional<std::uint32_t> colorScheme(GVariant* value) {
  if (!value) return std::nullopt;
  GVar inner(g_variant_ref(value));
  // A reply tuple holds the value as its one child.
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE("(v)")))
    inner.reset(g_variant_get_child_value(inner.get(), 0));
  // Read's reply (<<1>>,) becomes <<1>> above, then two rounds here give the plain 1.
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
    inner.reset(g_variant_get_variant(inner.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(inner.get());
}

bool preferDark(std::optional<std::uint32_t> scheme, bool own) {
  if (scheme == 1u) return true;
  if (scheme == 2u) return false;
  return own;
}

// own_ must be read before the first apply, which overwrites the very setting it comes from.
Appearance::Appearance()
    : own_(gtkPrefersDark()),
      settings_({{kNamespace, kKey, [this](GVariant* value) { apply(colorScheme(value)); }}}) {}

void Appearance::apply(std::optional<std::uint32_t> scheme) {
  const gboolean dark = preferDark(scheme, own_);
  // A value that changes nothing leaves the setting untouched.
  if (bool(dark) != gtkPrefersDark()) g_object_set(gtk_settings_get_default(), kDarkSetting, dark, nullptr);
}

}  // namespace wv::shell
