// The running instance of wrenvale-app, loaded by the program once its
// hand-off found no instance: it settles the app origin with the hub,
// prepares the launch values and gives the main thread to the window module.
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "app/hub/hub.h"
#include "app/hub/origin.h"
#include "app/instance/deeplink.h"
#include "app/instance/instance.h"
#include "app/instance/loader.h"
#include "app/notify/notifier.h"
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

// A folder of the web view's, private to the user. The page runs without
// it, but whatever it would have kept there is lost: `without` says what.
void makePrivateDir(const std::string& path, std::string_view without) {
  if (g_mkdir_with_parents(path.c_str(), 0700) == 0) return;
  wv::logLine("web view folder: mkdir " + path + ": " + std::strerror(errno) + " (" + std::string(without) +
              ")");
}

// What the hub's answers settle before the window opens.
struct HubAnswers {
  bool quietStop = false;  // a background start with nothing to show
  std::string origin, startAddress, version, device;
};

// The hub's questions, in their order: the app origin, the background test,
// the linked test (pairing when unlinked), then the version and device texts.
HubAnswers askHub(const std::string& firstArg, const std::string& deepPath, std::shared_future<bool> trayHost,
                  wv::app::Notifier& notifier) {
  HubAnswers a;
  a.origin = wv::app::appURL();
  wv::app::setCurrentApp(a.origin);
  a.startAddress = a.origin + (deepPath.empty() ? "/" : deepPath);

  // A background start ends quietly unless the computer is linked and a tray
  // can hold the hidden window.
  if (firstArg == "--background" &&
      (!wv::app::appInfoLinked(wv::app::control("app.info")) || !trayHost.get())) {
    a.quietStop = true;
    return a;
  }

  // Linked test: an unlinked computer is linked through the hub's pairing
  // tool, whose link may bring another origin and becomes the start address.
  if (!wv::app::appInfoLinked(wv::app::control("app.info")))
    wv::app::linkThisComputer(a.origin, a.startAddress, notifier);

  // Texts for the window, in this order: each hub call is its own exchange.
  a.version = wv::app::hubVersion();
  a.device = wv::app::hubDevice();
  return a;
}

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

  // One instance per user, also when several starts find no listener at the
  // same moment: the one that takes the lock becomes the instance and holds
  // the lock to the end; the others hand off to it once it listens.
  const wv::app::Claim claim = wv::app::claimInstance(sock, deepPath, startupId);
  if (claim.role == wv::app::StartRole::kHandedOff) return 0;
  if (claim.role == wv::app::StartRole::kUnanswered) {
    wv::logLine("another instance holds " + wv::app::lockPathFor(sock) + " but does not answer");
    return 1;
  }

  // Single-instance listener; the socket file goes when it goes. It reaches
  // the window through the window module, which is loaded below while the hub
  // answers: a request that comes sooner waits for the module (none when it
  // could not be loaded, and the program ends).
  std::promise<std::optional<wv::app::Shell>> shellLoaded;
  std::shared_future<std::optional<wv::app::Shell>> shellReady = shellLoaded.get_future().share();
  wv::app::WindowCommands window{.navigate =
                                     [shellReady](const std::string& url) {
                                       if (const auto& shell = shellReady.get())
                                         shell->navigateAsync(url.c_str());
                                     },
                                 .present =
                                     [shellReady] {
                                       if (const auto& shell = shellReady.get()) shell->presentAsync();
                                     },
                                 .setStartupId =
                                     [shellReady](const std::string& id) {
                                       if (const auto& shell = shellReady.get())
                                         shell->setStartupIdAsync(id.c_str());
                                     }};
  auto listener = wv::app::InstanceListener::start(sock, std::move(window));

  // Display test. The way-out clean-up deliberately does not run: the next
  // start replaces the socket file.
  if (!hasDisplay()) {
    ssize_t n = ::write(STDERR_FILENO, kNoDisplay.data(), kNoDisplay.size());
    (void)n;
    std::_Exit(1);
  }

  // The hub's questions go on a task of their own while this thread loads
  // the window module (GTK, WebKit): nothing of the window needs the answers
  // before it navigates, and the hub sees the same exchanges in the same order.
  // Whether the desktop has a tray host is a question to the session bus that
  // needs no window either, so it is asked meanwhile too.
  std::shared_future<bool> trayHost = std::async(std::launch::async, wv::app::trayAvailable).share();
  // Notifications of the linking step and the watchdog, for the life of the instance.
  wv::app::Notifier notifier;
  std::future<HubAnswers> hubAnswers =
      std::async(std::launch::async, askHub, firstArg, deepPath, trayHost, std::ref(notifier));
  auto shell = wv::app::loadShell();
  // The start's own activation token goes first, before any a hand-off brings.
  if (shell && !startupId.empty()) shell->setStartupIdAsync(startupId.c_str());
  shellLoaded.set_value(shell ? std::optional(*shell) : std::nullopt);
  HubAnswers hub = hubAnswers.get();
  if (!shell) {
    wv::logLine(shell.error().message);
    return 1;
  }
  if (hub.quietStop) return 0;
  const std::string& origin = hub.origin;

  // Directories for the web view's data and cache, private to the user.
  const std::string home = wv::homeDir();
  const std::string dataDir = wv::appDataDir(home);
  const std::string cacheDir = wv::appCacheDir(home);
  makePrivateDir(dataDir, "the page's data is not kept");
  makePrivateDir(cacheDir, "nothing is cached");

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

  // Tray, when the desktop has a host for it; it reaches the window only
  // through the queued commands.
  const bool trayUp = trayHost.get();
  wv::app::TrayEnd endTray;
  if (trayUp)
    endTray = wv::app::startTray(
        // A token from the tray host goes first, the way a second start's does.
        [sh = *shell](const std::string& startupId) {
          if (!startupId.empty()) sh.setStartupIdAsync(startupId.c_str());
          sh.presentAsync();
        },
        shell->quitAsync, [origin] { return origin; });

  // The hub watchdog runs for the life of the process, tray or not.
  wv::app::startWatchdog(notifier);

  shell->run(hub.startAddress.c_str(), origin.c_str(), dataDir.c_str(), cacheDir.c_str(), hub.version.c_str(),
             lbPort, lbHash.c_str(), trayUp ? 1 : 0, firstArg == "--background" && trayUp ? 1 : 0,
             hub.device.c_str());

  // Way out: the tray leaves the bus, the hand-over listener closes, then the
  // instance listener, which removes the socket file last.
  if (endTray) endTray();
  if (handover) (*handover)->close();
  listener.reset();
  return 0;
}
