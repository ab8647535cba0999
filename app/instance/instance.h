// The running instance of wrenvale-app: the counterpart of the window's
// `Window`. It owns everything the instance starts before the window opens,
// as members in the order they must end, and gives the main thread to the
// window module.
//
// Every thread of the instance, each a std::jthread or a LoopThread, and
// who stops it:
// - the main thread: the window's loop, until the window ends;
// - hubTask_, trayHostTask_ (start-up's questions): this Instance;
// - the instance listener's task: ~InstanceListener (through its pipe);
// - the hand-over listener's LoopThread (HttpServer): Loopback::close;
// - the pairing tool's output reader: ~PairingRun (cancels the read);
// - the watchdog's check task: ~HubWatchdog;
// - the tray icon's LoopThread (which also runs menu clicks) and the tray's
//   status task: RunningTray::end;
// - the notifier's LoopThread: ~Notifier;
// - a control exchange's deadline timer (CutAt): the exchange, as it ends.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/hub/origin.h"
#include "app/instance/handoff.h"
#include "app/instance/listener.h"
#include "app/instance/loader.h"
#include "app/notify/notifier.h"
#include "app/signin/loopback.h"
#include "app/signin/pairing.h"
#include "app/tray/tray.h"
#include "app/watchdog/watchdog.h"
#include "common/fd.h"

namespace wv::app {

// What one start asks for, read from its command line and environment.
struct StartRequest {
  std::string firstArg;   // "--background", a deep link, or empty
  std::string deepPath;   // the deep link's path, or empty
  std::string startupId;  // the desktop's activation token for our first window
  SocketPath sock;

  // Takes the activation token out of the environment: call it before any
  // thread starts.
  static StartRequest fromArgs(int argc, char** argv);
  bool background() const { return firstArg == "--background"; }
};

// What the hub's answers settle before the window opens.
struct HubAnswers {
  bool quietStop = false;  // a background start with nothing to show
  std::string origin, startAddress, version, device;
};

class Instance {
 public:
  // The start that took the instance lock; `lock` is held to the end.
  Instance(StartRequest start, UniqueFd lock);
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // Ends, in this order: the start-up tasks (stopped, should they still
  // wait on the hub, the pairing tool or the bus), the tray, the watchdog,
  // the hand-over listener, the pairing tool, the instance listener (which
  // removes the socket file), the notifications and last the lock.
  ~Instance() = default;

  // Start-up, the window until it ends, and the way out; the exit status.
  int run();

 private:
  void listen();
  HubAnswers askHub(std::stop_token stop);
  void startLoopback();
  void startTray();

  const StartRequest start_;
  const UniqueFd lock_;
  CurrentApp app_;
  // Notifications of the linking step and the watchdog; it outlives both.
  Notifier notifier_;
  // The window module, once loaded; hand-offs that come sooner wait for it.
  std::promise<std::optional<Shell>> shellLoaded_;
  std::shared_future<std::optional<Shell>> shell_;
  std::promise<bool> trayHostFound_;
  std::shared_future<bool> trayHost_;
  std::unique_ptr<InstanceListener> listener_;
  PairingRunPtr pairing_;
  std::unique_ptr<Loopback> loopback_;
  std::optional<HubWatchdog> watchdog_;
  TrayPtr tray_;
  // Start-up's two questions, asked while the window module loads: the
  // hub's (with the linking step) and whether the desktop has a tray host,
  // which a background start's hub task waits for, so it is stopped first.
  std::jthread hubTask_, trayHostTask_;
};

}  // namespace wv::app
