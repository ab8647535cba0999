// Settings of the desktop portal (org.freedesktop.portal.Settings) followed
// on the calling thread's loop: each watched setting's handler gets the
// value at start and again at every change. The bus is asked to start the
// portal when it does not run yet; without a portal, or one without the
// setting, the handler is never called. A new setting to follow is one more
// watch. Everything started is cancelled when the object goes.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/bus/settings_iface.h"
#include "common/gobj.h"

namespace wv::bus {

class PortalSettings {
 public:
  // Gets the value as the portal sent it: a Read reply's (version 1 portals
  // wrap it twice), a ReadOne reply's, or a SettingChanged signal's.
  using Handler = std::function<void(GVariant* value)>;
  struct Watch {
    std::string space, key;  // "org.freedesktop.appearance", "color-scheme"
    Handler handler;
  };

  explicit PortalSettings(std::vector<Watch> watches);
  ~PortalSettings();
  PortalSettings(const PortalSettings&) = delete;
  PortalSettings& operator=(const PortalSettings&) = delete;

 private:
  struct Watched {
    Watch watch;
    PortalSettings* owner;
    // A change seen before the first read answered wins over that answer.
    bool changed = false;
  };

  static void onBus(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void onProxy(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void onRead(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void onChanged(WvBusSettings* proxy, const gchar* space, const gchar* key, GVariant* value,
                        gpointer data) noexcept;
  void read(Watched& watched);

  GObj<GCancellable> cancel_;
  GObj<GDBusConnection> bus_;
  GObj<WvBusSettings> proxy_;
  std::vector<std::unique_ptr<Watched>> watched_;
};

}  // namespace wv::bus
