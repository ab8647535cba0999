// The tray: a status icon whose menu opens the window or the web app, shows
// whether the hub answers, offers help once the watchdog gave up, and ends
// the program.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace wv::app {

// A tray host (org.kde.StatusNotifierWatcher) is on the session bus. Any
// D-Bus failure counts as no.
bool trayAvailable();

using TrayEnd = std::function<void()>;

// Publishes the icon and its menu and starts the status and click tasks;
// returns the operation that takes the icon off the bus. `show` and `quit`
// must only queue work for the window (they run on the tray's own tasks).
TrayEnd startTray(std::function<void()> show, std::function<void()> quit,
                  std::function<std::string()> appAddress);

}  // namespace wv::app

namespace wv::tray {

inline constexpr std::chrono::milliseconds kStatusPeriod{10000};

// The status line after a hub check.
std::string statusText(bool hubAnswered);

// startTray with the status task's period as a parameter.
app::TrayEnd startTrayEvery(std::function<void()> show, std::function<void()> quit,
                            std::function<std::string()> appAddress, std::chrono::milliseconds statusPeriod);

}  // namespace wv::tray
