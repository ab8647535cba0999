// The running instance of wrenvale-app, loaded by the program once its
// hand-off found no instance: it settles the app origin with the hub,
// prepares the launch values and gives the main thread to the window module.
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/hub/hub.h"
#include "app/hub/origin.h"
#include "app/instance/deeplink.h"
#include "app/instance/instance.h"
#include "app/instance/loader.h"
#include "app/signin/loopback.h"
#include "app/signin/pairing.h"
#include "app/tray/tray.h"
#include "app/watchdog/watchdog.h"
#include "common/envfile.h"
#include "common/log.h"

namespace {

constexpr std::string_view kNoDisplay =
    "wrenvale-app: no desktop session here — open Wrenvale from a computer with a screen\n";

bool hasDisplay() { return !wv::getEnv("DISPLAY").empty() || !wv::getEnv("WAYLAND_DISPLAY").empty(); }

void makePrivateDir(const std::string& path) { g_mkdir_with_parents(path.c_str(), 0700); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int wv_instance_main(int argc, char** argv) {
  // This module keeps its own copies of the shared state (log prefix, current
  // app), apart from the program's.
  wv::setLogPrefix("wrenvale-app: ");
  // The desktop's activation token is for our first window only: GTK would
  // see at most one of its two variables, and a program started later must
  // not inherit it. No thread runs yet.
  const std::string startupId = wv::app::takeActivationToken();
  const wv::app::SocketPath sock = wv::app::socketPath();
  const std::string firstArg = argc > 1 ? argv[1] : "";
  const std::string deepPath = argc > 1 ? wv::app::deepLinkPath(firstArg).value_or("") : "";

  // The window module (GTK, WebKit) comes first: the listener reaches the
  // window through it.
  auto shell = wv::app::loadShell();
  if (!shell) {
    wv::logLine(shell.error().message);
    return 1;
  }
  if (!startupId.empty()) shell->setStartupIdAsync(startupId.c_str());

  // Single-instance listener; the socket file goes when it goes.
  auto listener = wv::app::InstanceListener::start(
      sock, {.navigate = [nav = shell->navigateAsync](const std::string& url) { nav(url.c_str()); },
             .present = shell->presentAsync,
             .setStartupId = [set = shell->setStartupIdAsync](const std::string& id) { set(id.c_str()); }});

  // Display test. The way-out clean-up deliberately does not run: the next
  // start replaces the socket file.
  if (!hasDisplay()) {
    ssize_t n = ::write(STDERR_FILENO, kNoDisplay.data(), kNoDisplay.size());
    (void)n;
    std::_Exit(1);
  }

  // App origin and start address.
  std::string origin = wv::app::appURL();
  wv::app::setCurrentApp(origin);
  std::string startAddress = origin + (deepPath.empty() ? "/" : deepPath);

  // A background start ends quietly unless the computer is linked and a tray
  // can hold the hidden window.
  const bool background = firstArg == "--background";
  if (background && (!wv::app::appInfoLinked(wv::app::control("app.info")) || !wv::app::trayAvailable()))
    return 0;

  // Linked test: an unlinked computer is linked through the hub's pairing
  // tool, whose link may bring another origin and becomes the start address.
  if (!wv::app::appInfoLinked(wv::app::control("app.info"))) wv::app::linkThisComputer(origin, startAddress);

  // Directories for the web view's data and cache, private to the user.
  const std::string home = wv::homeDir();
  const std::string dataDir =
      wv::joinPath(wv::joinPath(wv::joinPath(home, ".local"), "share"), "wrenvale-app");
  const std::string cacheDir = wv::joinPath(wv::joinPath(home, ".cache"), "wrenvale-app");
  makePrivateDir(dataDir);
  makePrivateDir(cacheDir);

  // Sign-in hand-over listener; without it the page gets no port and the
  // sign-in asks for the code instead.
  int lbPort = 0;
  std::string lbHash;
  auto handover = wv::app::startLoopback([origin] { return origin; });
  if (handover) {
    lbPort = (*handover)->port;
    lbHash = (*handover)->hash;
  } else {
    wv::logLine("hand-over address: " + handover.error().message +
                " (the sign-in asks for the code instead)");
  }

  // Texts for the window, in this order: each hub call is its own exchange.
  const std::string version = wv::app::hubVersion();
  const std::string device = wv::app::hubDevice();

  // Tray, when the desktop has a host for it; it reaches the window only
  // through the queued commands.
  const bool trayUp = wv::app::trayAvailable();
  wv::app::TrayEnd endTray;
  if (trayUp)
    endTray = wv::app::startTray(shell->presentAsync, shell->quitAsync, [origin] { return origin; });

  // The hub watchdog runs for the life of the process, tray or not.
  wv::app::startWatchdog();

  shell->run(startAddress.c_str(), origin.c_str(), dataDir.c_str(), cacheDir.c_str(), version.c_str(), lbPort,
             lbHash.c_str(), trayUp ? 1 : 0, background && trayUp ? 1 : 0, device.c_str());

  // Way out: the tray leaves the bus, the hand-over listener closes, then the
  // instance listener, which removes the socket file last.
  if (endTray) endTray();
  if (handover) (*handover)->close();
  listener.reset();
  return 0;
}
