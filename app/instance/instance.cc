#include "app/instance/instance.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/hub/hub.h"
#include "app/instance/deeplink.h"
#include "app/instance/startplan.h"
#include "app/watchdog/probe.h"
#include "app/watchdog/restart.h"
#include "common/envfile.h"
#include "common/log.h"

namespace wv::app {
namespace {

constexpr std::string_view kNoDisplay =
    "wrenvale-app: no desktop session here — open Wrenvale from a computer with a screen\n";

bool hasDisplay() { return !getEnv("DISPLAY").empty() || !getEnv("WAYLAND_DISPLAY").empty(); }

// A folder of the web view's, private to the user. The page runs without
// it, but whatever it would have kept there is lost: `without` says what.
void makePrivateDir(const std::string& path, std::string_view without) {
  if (g_mkdir_with_parents(path.c_str(), 0700) == 0) return;
  logLine("web view folder: mkdir " + path + ": " + std::strerror(errno) + " (" + std::string(without) + ")");
}

}  // namespace

StartRequest StartRequest::fromArgs(int argc, char** argv) {
  StartRequest r;
  // The desktop's activation token is for our first window only: GTK would
  // see at most one of its two variables, and a program started later must
  // not inherit it.
  r.startupId = takeActivationToken();
  const RuntimeDir runtime = runtimeDir();
  r.sock = socketPathFor(runtime.path, ::getuid());
  if (!runtime.problem.empty()) {
    logLine("runtime folder " + getEnv("XDG_RUNTIME_DIR") + " not used: " + runtime.problem + " (using " +
            r.sock.path + ")");
    // Left set, it would be made by the toolkit's first use of it, and the
    // next start would find it there and take the instance for absent.
    if (runtime.missing) ::unsetenv("XDG_RUNTIME_DIR");
  }
  r.firstArg = argc > 1 ? argv[1] : "";
  r.deepPath = argc > 1 ? deepLinkPath(r.firstArg).value_or("") : "";
  return r;
}

Instance::Instance(StartRequest start, UniqueFd lock)
    : start_(std::move(start)),
      lock_(std::move(lock)),
      shell_(shellLoaded_.get_future().share()),
      trayHost_(trayHostFound_.get_future().share()) {}

void Instance::listen() {
  // A hand-off that comes before the window module is loaded waits for it
  // (none when it could not be loaded, and the program ends).
  auto shell = shell_;
  listener_ = InstanceListener::start(start_.sock, {.navigate =
                                                        [shell](const std::string& url) {
                                                          if (const auto& sh = shell.get())
                                                            sh->navigateAsync(url.c_str());
                                                        },
                                                    .present =
                                                        [shell] {
                                                          if (const auto& sh = shell.get())
                                                            sh->presentAsync();
                                                        },
                                                    .setStartupId =
                                                        [shell](const std::string& id) {
                                                          if (const auto& sh = shell.get())
                                                            sh->setStartupIdAsync(id.c_str());
                                                        },
                                                    .appOrigin = [this] { return app_.get(); }});
}

// The hub is asked once what it knows ("app.info"), and the start step
// follows from that answer; linking this computer, which changes what the
// hub knows, is followed by one more question for the window's texts.
HubAnswers Instance::askHub(std::stop_token stop) {
  const HubSnapshot hub = hubSnapshot(stop);
  app_.set(hub.origin);
  HubAnswers a{.origin = hub.origin,
               .startAddress = hub.origin + (start_.deepPath.empty() ? "/" : start_.deepPath),
               .version = hub.version,
               .device = hub.device};
  // Only a background start waits for the tray host's answer here.
  const bool trayHost = start_.background() && trayHost_.get();
  switch (startStep(hub, trayHost, start_.background())) {
    case StartStep::kQuietStop:
      a.quietStop = true;
      break;
    case StartStep::kLinkFirst:
      // The pairing tool's link may bring another origin and becomes the
      // start address.
      if (auto linked = linkThisComputer(pairing_, notifier_, stop)) {
        app_.set(linked->origin);
        a.origin = linked->origin;
        a.startAddress = linked->link;
        const HubSnapshot after = hubSnapshot(stop);
        a.version = after.version;
        a.device = after.device;
      }
      break;
    case StartStep::kOpen:
      break;
  }
  return a;
}

void Instance::startLoopback() {
  // Without it the page gets no port and the sign-in asks for the code instead.
  auto handover = app::startLoopback([this] { return app_.get(); });
  if (handover)
    loopback_ = std::move(*handover);
  else
    logLine("hand-over address: " + handover.error().message + " (the sign-in asks for the code instead)");
}

void Instance::startTray() {
  // It reaches the window only through the queued commands.
  const Shell sh = *shell_.get();
  tray_ = app::startTray(
      // A token from the tray host goes first, the way a second start's does.
      [sh](const std::string& startupId) {
        if (!startupId.empty()) sh.setStartupIdAsync(startupId.c_str());
        sh.presentAsync();
      },
      sh.quitAsync, [this] { return app_.get(); }, [this] { return watchdog_ && watchdog_->gaveUp(); });
}

int Instance::run() {
  // Nothing has started yet, so there is nothing to end on the way out.
  if (!hasDisplay()) {
    // The plain sentence a person reads in a terminal, with no log stamp.
    ssize_t n = ::write(STDERR_FILENO, kNoDisplay.data(), kNoDisplay.size());
    (void)n;
    return 1;
  }
  listen();

  // The hub's questions go on a task of their own while this thread loads
  // the window module (GTK, WebKit): nothing of the window needs the answers
  // before it navigates. Whether the desktop has a tray host is a question
  // to the session bus that needs no window either, so it is asked meanwhile
  // too.
  trayHostTask_ =
      std::jthread([this](std::stop_token stop) { trayHostFound_.set_value(trayAvailable(stop)); });
  std::promise<HubAnswers> hubAnswered;
  std::future<HubAnswers> hubAnswers = hubAnswered.get_future();
  hubTask_ = std::jthread([this, answered = std::move(hubAnswered)](std::stop_token stop) mutable {
    answered.set_value(askHub(stop));
  });
  auto shell = loadShell();
  // The start's own activation token goes first, before any a hand-off brings.
  if (shell && !start_.startupId.empty()) shell->setStartupIdAsync(start_.startupId.c_str());
  shellLoaded_.set_value(shell ? std::optional(*shell) : std::nullopt);
  if (!shell) {
    // Stops the start-up tasks rather than wait for a hub or bus that hangs.
    logLine(shell.error().message);
    return 1;
  }
  const HubAnswers hub = hubAnswers.get();
  if (hub.quietStop) return 0;

  // Directories for the web view's data and cache, private to the user.
  const std::string home = homeDir();
  const std::string dataDir = appDataDir(home);
  const std::string cacheDir = appCacheDir(home);
  makePrivateDir(dataDir, "the page's data is not kept");
  makePrivateDir(cacheDir, "nothing is cached");

  startLoopback();
  // The hub watchdog runs for the life of the instance, tray or not.
  watchdog_.emplace(
      probeHub, restartHook, [this] { tellHubDown(notifier_); }, logLine,
      watchdogPeriod(g_getenv("WV_TEST_WATCHDOG_PERIOD")));
  const bool trayUp = trayHost_.get();
  if (trayUp) startTray();

  shell->run(hub.startAddress.c_str(), hub.origin.c_str(), dataDir.c_str(), cacheDir.c_str(),
             hub.version.c_str(), loopback_ ? loopback_->port : 0, loopback_ ? loopback_->hash.c_str() : "",
             trayUp ? 1 : 0, start_.background() && trayUp ? 1 : 0, hub.device.c_str());
  return 0;
}

}  // namespace wv::app
