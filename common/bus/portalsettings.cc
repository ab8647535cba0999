#include "common/bus/portalsettings.h"

#include "common/bus/bus.h"

namespace wv::bus {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// The portal may ask the user's desktop first; a bounded wait all the same.
constexpr int kCallTimeoutMs = 10'000;

}  // namespace

PortalSettings::PortalSettings(std::vector<Watch> watches) : cancel_(g_cancellable_new()) {
  for (auto& w : watches) watched_.push_back(std::make_unique<Watched>(Watched{std::move(w), this}));
  connectSessionAsync(cancel_.get(), onBus, this);
}

PortalSettings::~PortalSettings() {
  g_cancellable_cancel(cancel_.get());
  if (proxy_) g_signal_handlers_disconnect_by_data(proxy_.get(), this);
  if (bus_) g_dbus_connection_close(bus_.get(), nullptr, nullptr, nullptr);
}

// Each callback of a cancelled call still runs, after its owner went: it
// looks at the error before it touches `data`.
void PortalSettings::onBus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GError* raw = nullptr;
  GObj<GDBusConnection> conn = connectSessionFinish(result, &raw);
  GErr error(raw);
  if (cancelled(error.get()) || !conn) return;
  auto& self = *static_cast<PortalSettings*>(data);
  self.bus_ = std::move(conn);
  // Without G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START: the bus starts the portal
  // when nothing asked for it yet in this session.
  wv_bus_settings_proxy_new(self.bus_.get(), G_DBUS_PROXY_FLAGS_NONE, kPortalName, kPortalPath,
                            self.cancel_.get(), onProxy, &self);
}

void PortalSettings::onProxy(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GError* raw = nullptr;
  GObj<WvBusSettings> proxy(wv_bus_settings_proxy_new_finish(result, &raw));
  GErr error(raw);
  if (cancelled(error.get()) || !proxy) return;
  auto& self = *static_cast<PortalSettings*>(data);
  self.proxy_ = std::move(proxy);
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(self.proxy_.get()), kCallTimeoutMs);
  g_signal_connect(self.proxy_.get(), "setting-changed", G_CALLBACK(onChanged), &self);
  for (auto& w : self.watched_) self.read(*w);
}

void PortalSettings::read(Watched& w) {
  // ReadOne came with version 2; version 1 portals offer Read alone.
  if (wv_bus_settings_get_version(proxy_.get()) >= 2)
    wv_bus_settings_call_read_one(proxy_.get(), w.watch.space.c_str(), w.watch.key.c_str(), cancel_.get(),
                                  onRead, &w);
  else
    wv_bus_settings_call_read(proxy_.get(), w.watch.space.c_str(), w.watch.key.c_str(), cancel_.get(), onRead,
                              &w);
}

void PortalSettings::onRead(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  // The reply as it came, whichever of the two methods was called.
  GError* raw = nullptr;
  GVar reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &raw));
  GErr error(raw);
  if (cancelled(error.get())) return;
  auto& w = *static_cast<Watched*>(data);
  // No portal, or one without the setting: nothing to follow.
  if (!reply || w.changed) return;
  w.watch.handler(reply.get());
}

void PortalSettings::onChanged(WvBusSettings*, const gchar* space, const gchar* key, GVariant* value,
                               gpointer data) noexcept {
  auto& self = *static_cast<PortalSettings*>(data);
  for (auto& w : self.watched_)
    if (w->watch.space == space && w->watch.key == key) {
      w->changed = true;
      w->watch.handler(value);
    }
}

}  // namespace wv::bus
