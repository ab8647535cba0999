#include "app/tray/tray.h"

#include <gio/gio.h>

#include <memory>
#include <thread>

#include "app/hub/hub.h"
#include "app/tray/icon.h"
#include "app/tray/statusicon.h"
#include "app/watchdog/help.h"
#include "app/watchdog/watchdog.h"
#include "common/child.h"
#include "common/gobj.h"

namespace wv::app {

bool trayAvailable() {
  GObj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // GLib's shared connection would end the whole program when the session
  // bus goes away; the window must outlive a crashed bus.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  GVar reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

TrayEnd startTray(TrayShow show, std::function<void()> quit, std::function<std::string()> appAddress) {
  return tray::startTrayEvery(std::move(show), std::move(quit), std::move(appAddress), tray::kStatusPeriod);
}

}  // namespace wv::app

namespace wv::tray {
namespace {

struct Items {
  ItemId open, browser, status, help, close;
};

Items buildMenu(StatusIcon& icon) {
  Items items{};
  items.open = icon.addMenuItem("Open Wrenvale", "Show the Wrenvale window");
  items.browser = icon.addMenuItem("Open in your browser", "Open Wrenvale in your default browser");
  icon.addSeparator();
  items.status = icon.addMenuItem("Wrenvale: checking…", "");
  icon.disableItem(items.status);
  items.help =
      icon.addMenuItem("Wrenvale hub isn't running — help…", "What to do when the hub does not start again");
  icon.hideItem(items.help);
  icon.addSeparator();
  items.close = icon.addMenuItem("Close Wrenvale Desktop",
                                 "Closes this window and the icon; the Wrenvale service keeps running");
  return items;
}

[[noreturn]] void statusTask(std::shared_ptr<StatusIcon> icon, Items items,
                             std::chrono::milliseconds period) {
  for (;;) {
    icon->setItemTitle(items.status, statusText(app::control("app.info").has_value()));
    if (app::watchdogGaveUp.load())
      icon->showItem(items.help);
    else
      icon->hideItem(items.help);
    std::this_thread::sleep_for(period);
  }
}

void clickTask(std::shared_ptr<StatusIcon> icon, Items items, app::TrayShow show, std::function<void()> quit,
               std::function<std::string()> appAddress) {
  while (auto id = icon->clicks().receive()) {
    if (*id == items.open) {
      show(icon->takeActivationToken());
    } else if (*id == items.help) {
      app::showHubHelp();
    } else if (*id == items.browser) {
      (void)spawnDetached({"xdg-open", appAddress()});
    } else if (*id == items.close) {
      quit();
      return;
    }
  }
}

}  // namespace

std::string statusText(bool hubAnswered) {
  return hubAnswered ? "Wrenvale: running" : "Wrenvale: not running or not linked";
}

app::TrayEnd startTrayEvery(app::TrayShow show, std::function<void()> quit,
                            std::function<std::string()> appAddress, std::chrono::milliseconds statusPeriod,
                            std::chrono::milliseconds tokenLife) {
  auto icon = std::make_shared<StatusIcon>(tokenLife);
  // The ready operation holds the icon weakly: the tasks it starts own it
  // from then on, and the icon must not own itself.
  std::weak_ptr<StatusIcon> weak = icon;
  auto ready = [weak, show, quit, appAddress, statusPeriod] {
    auto icon = weak.lock();
    if (!icon) return;
    icon->setIcon(kTrayIcon);
    icon->setTitle("Wrenvale");
    icon->setTooltip("Wrenvale");
    Items items = buildMenu(*icon);
    icon->setPrimaryActivation(show);
    std::thread(statusTask, icon, items, statusPeriod).detach();
    std::thread(clickTask, icon, items, show, quit, appAddress).detach();
  };
  icon->registerOps(ready, [] {});
  icon->start();
  return [icon] { icon->end(); };
}

}  // namespace wv::tray
