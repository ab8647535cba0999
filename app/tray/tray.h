// The tray: a status icon whose menu opens the window or the web app, shows
// whether the hub answers, offers help once the watchdog gave up, and ends
// the program.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/tray/activation.h"

namespace wv::app {

// A tray host (org.kde.StatusNotifierWatcher) is on the session bus. Any
// D-Bus failure counts as no, and so does a stop requested on `stop`, which
// ends the question at once.
bool trayAvailable(std::stop_token stop = {});

// Brings the window forward; `startupId` is the activation token the tray
// host gave with the click (empty when none), for the window to show with.
using TrayShow = std::function<void(const std::string& startupId)>;

// The running tray: the icon and its tasks. Letting go of it takes the
// icon off the bus and ends the tasks at once, even while a hub check waits
// on a hub that hangs.
class RunningTray;
struct RunningTrayEnd {
  void operator()(RunningTray* tray) const noexcept;
};
using TrayPtr = std::unique_ptr<RunningTray, RunningTrayEnd>;

// Publishes the icon and its menu and starts the status and click tasks. `show` and
// `quit` must only queue work for the window (they run on the tray's own
// tasks); `hubGaveUp` tells whether the watchdog gave up on the hub, which
// the help item follows.
TrayPtr startTray(TrayShow show, std::function<void()> quit, std::function<std::string()> appAddress,
                  std::function<bool()> hubGaveUp);

}  // namespace wv::app

namespace wv::tray {

inline constexpr std::chrono::milliseconds kStatusPeriod{10000};

// The status line after a hub check.
std::string statusText(bool hubAnswered);

// startTray with the status task's period and the life of a host's
// activation token as parameters.
app::TrayPtr startTrayEvery(app::TrayShow show, std::function<void()> quit,
                            std::function<std::string()> appAddress, std::function<bool()> hubGaveUp,
                            std::chrono::milliseconds statusPeriod,
                            std::chrono::milliseconds tokenLife = kActivationTokenLife);

}  // namespace wv::tray
