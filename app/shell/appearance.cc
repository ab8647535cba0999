#include "app/shell/appearance.h"

#include <gtk/gtk.h>

namespace wv::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kDarkSetting = "gtk-application-prefer-dark-theme";
// The portal may ask the user's desktop first; a bounded wait all the same.
constexpr int kCallTimeoutMs = 10'000;

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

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

Appearance::Appearance() : cancel_(g_cancellable_new()), own_(gtkPrefersDark()) {
  g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), onBus, this);
}

Appearance::~Appearance() {
  g_cancellable_cancel(cancel_.get());
  if (proxy_) g_signal_handlers_disconnect_by_data(proxy_.get(), this);
}

// Each callback of a cancelled call still runs, after its Appearance went:
// it looks at the error before it touches `data`.
void Appearance::onBus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GError* raw = nullptr;
  GObj<GDBusConnection> bus(g_bus_get_finish(result, &raw));
  GErr error(raw);
  if (cancelled(error.get()) || !bus) return;
  // GLib's shared connection would end the whole program when the session
  // bus goes away; the window outlives a crashed bus.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  auto& self = *static_cast<Appearance*>(data);
  // Without G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START: the bus starts the portal
  // when nothing asked for it yet in this session.
  g_dbus_proxy_new(bus.get(), G_DBUS_PROXY_FLAGS_NONE, nullptr, kPortalName, kPortalPath, kSettings,
                   self.cancel_.get(), onProxy, &self);
}

void Appearance::onProxy(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GError* raw = nullptr;
  GObj<GDBusProxy> proxy(g_dbus_proxy_new_finish(result, &raw));
  GErr error(raw);
  if (cancelled(error.get()) || !proxy) return;
  auto& self = *static_cast<Appearance*>(data);
  self.proxy_ = std::move(proxy);
  g_signal_connect(self.proxy_.get(), "g-signal", G_CALLBACK(onSignal), &self);
  self.read();
}

void Appearance::read() {
  // ReadOne came with version 2; version 1 portals offer Read alone.
  GVar version(g_dbus_proxy_get_cached_property(proxy_.get(), "version"));
  const bool readOne = version && g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32) &&
                       g_variant_get_uint32(version.get()) >= 2;
  g_dbus_proxy_call(proxy_.get(), readOne ? "ReadOne" : "Read", g_variant_new("(ss)", kNamespace, kKey),
                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_.get(), onRead, this);
}

void Appearance::onRead(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  GError* raw = nullptr;
  GVar reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &raw));
  GErr error(raw);
  if (cancelled(error.get())) return;
  auto& self = *static_cast<Appearance*>(data);
  // No portal, or one without the setting: GTK keeps its own value.
  if (!reply || self.changed_) return;
  self.apply(colorScheme(reply.get()));
}

void Appearance::onSignal(GDBusProxy*, const gchar*, const gchar* signal, GVariant* parameters,
                          gpointer data) noexcept {
  if (g_strcmp0(signal, "SettingChanged") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
    return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &raw);
  GVar value(raw);
  if (g_strcmp0(space, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
  auto& self = *static_cast<Appearance*>(data);
  self.changed_ = true;
  self.apply(colorScheme(value.get()));
}

void Appearance::apply(std::optional<std::uint32_t> scheme) {
  const gboolean dark = preferDark(scheme, own_);
  if (bool(dark) != gtkPrefersDark()) g_object_set(gtk_settings_get_default(), kDarkSetting, dark, nullptr);
}

}  // namespace wv::shell
