#include "app/tray/tray.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/hub/hub.h"
#include "app/icon/icon.h"
#include "app/notify/launch.h"
#include "app/tray/statusicon.h"
#include "app/watchdog/help.h"
#include "common/bus/bus.h"
#include "common/gobj.h"
#include "common/log.h"
#include "common/periodic.h"

namespace wv::app {

bool trayAvailable(std::stop_token stop) {
  GObj<GCancellable> cancel(g_cancellable_new());
  std::stop_callback cancelOnStop(stop, [&cancel] { g_cancellable_cancel(cancel.get()); });
  auto conn = bus::connectSession(cancel.get());
  if (!conn) return false;
  const bool found = bus::nameHasOwner(conn->get(), "org.kde.StatusNotifierWatcher", cancel.get());
  g_dbus_connection_close(conn->get(), nullptr, nullptr, nullptr);
  return found;
}

TrayPtr startTray(TrayShow show, std::function<void()> quit, std::function<std::string()> appAddress,
                  std::function<bool()> hubGaveUp) {
  return tray::startTrayEvery(std::move(show), std::move(quit), std::move(appAddress), std::move(hubGaveUp),
                              tray::kStatusPeriod);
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

// Until stopped: the status line and the help item after each check of the
// hub. A stop ends a check that waits on the hub at once.
void statusTask(std::stop_token stop, StatusIcon& icon, Items items, const std::function<bool()>& hubGaveUp,
                std::chrono::milliseconds period) {
  runEvery(period, FirstRun::kAtOnce, stop, [&] {
    const bool answered = app::control("app.info", app::kControlDeadline, stop).has_value();
    if (stop.stop_requested()) return;
    icon.setItemTitle(items.status, statusText(answered));
    if (hubGaveUp())
      icon.showItem(items.help);
    else
      icon.hideItem(items.help);
  });
}

}  // namespace
}  // namespace wv::tray

namespace wv::app {

// The icon, whose own thread answers menu clicks, and the status task its
// ready operation starts; ending it takes the icon off the bus, then stops
// and joins the task.
class RunningTray {
 public:
  RunningTray(TrayShow show, std::function<void()> quit, std::function<std::string()> appAddress,
              std::function<bool()> hubGaveUp, std::chrono::milliseconds statusPeriod,
              std::chrono::milliseconds tokenLife)
      : show_(std::move(show)),
        quit_(std::move(quit)),
        appAddress_(std::move(appAddress)),
        hubGaveUp_(std::move(hubGaveUp)),
        icon_(tokenLife) {
    // The ready operation runs on the icon's thread, which end() joins
    // before this object can go.
    icon_.registerOps([this, statusPeriod] { ready(statusPeriod); }, [] {});
    icon_.start();
  }
  ~RunningTray() { end(); }
  RunningTray(const RunningTray&) = delete;
  RunningTray& operator=(const RunningTray&) = delete;

  void end() {
    icon_.end();
    std::lock_guard lock(mu_);
    // Assigning an empty task asks the old one to stop and joins it.
    status_ = {};
  }

 private:
  void ready(std::chrono::milliseconds statusPeriod) {
    icon_.setIcon(wv::icon::kAppIcon);
    icon_.setTitle("Wrenvale");
    icon_.setTooltip("Wrenvale");
    tray::Items items = tray::buildMenu(icon_);
    icon_.setPrimaryActivation(show_);
    icon_.setMenuClick([this, items](tray::ItemId id) { clicked(items, id); });
    std::lock_guard lock(mu_);
    status_ = std::jthread(tray::statusTask, std::ref(icon_), items, std::cref(hubGaveUp_), statusPeriod);
  }

  // On the icon's thread: each click's action, until "Close".
  void clicked(const tray::Items& items, tray::ItemId id) {
    if (closed_) return;
    if (id == items.open) {
      show_(icon_.takeActivationToken());
    } else if (id == items.help) {
      showHubHelp(icon_.takeActivationToken());
    } else if (id == items.browser) {
      if (auto opened = openWithToken(appAddress_(), icon_.takeActivationToken()); !opened)
        logLine("tray: cannot open the browser: " + opened.error().message);
    } else if (id == items.close) {
      closed_ = true;
      quit_();
    }
  }

  const TrayShow show_;
  const std::function<void()> quit_;
  const std::function<std::string()> appAddress_;
  const std::function<bool()> hubGaveUp_;
  tray::StatusIcon icon_;
  bool closed_ = false;  // the icon's thread alone
  std::mutex mu_;
  std::jthread status_;
};

void RunningTrayEnd::operator()(RunningTray* tray) const noexcept { delete tray; }

}  // namespace wv::app

namespace wv::tray {

std::string statusText(bool hubAnswered) {
  return hubAnswered ? "Wrenvale: running" : "Wrenvale: not running or not linked";
}

app::TrayPtr startTrayEvery(app::TrayShow show, std::function<void()> quit,
                            std::function<std::string()> appAddress, std::function<bool()> hubGaveUp,
                            std::chrono::milliseconds statusPeriod, std::chrono::milliseconds tokenLife) {
  return app::TrayPtr(new app::RunningTray(std::move(show), std::move(quit), std::move(appAddress),
                                           std::move(hubGaveUp), statusPeriod, tokenLife));
}

}  // namespace wv::tray
