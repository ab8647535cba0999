// The running instance's listener: the hand-offs of later starts, read off
// the instance socket and turned into window commands.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/instance/handoff.h"
#include "common/accept.h"
#include "common/fd.h"

namespace wv::app {

// How the listener reaches the window. An activation token, when the
// hand-off brought one, is given to the window before it is brought forward.
struct WindowCommands {
  std::function<void(const std::string& url)> navigate;
  std::function<void()> present;
  std::function<void(const std::string& token)> setStartupId;
  // The current app origin, which an asked-for deep path is joined to.
  std::function<std::string()> appOrigin;
};

// The running instance's listener: one background task that serves one
// connection at a time, and keeps listening through accept failures that
// pass. Closing it (or destroying it) stops the task and removes the socket
// file, unless another program has put its own at the path since.
class InstanceListener {
 public:
  // Replaces whatever file is at the path and listens there; nullptr when
  // listening fails (the instance then runs without a listener). Only the
  // holder of the instance lock may call it.
  static std::unique_ptr<InstanceListener> start(const SocketPath& sock, WindowCommands window,
                                                 std::chrono::milliseconds readLimit = kInstanceReadLimit);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(SocketPath sock, UniqueFd listenFd, UniqueFd stopRead, UniqueFd stopWrite,
                   WindowCommands window, std::chrono::milliseconds readLimit);
  void serveLoop();
  // Waits `pause` or until stopped; false when stopped.
  bool pauseUnlessStopped(std::chrono::milliseconds pause) const;
  void serve(const HandOffRequest& request);

  SocketPath sock_;
  dev_t socketDev_ = 0;  // the socket file this listener made
  ino_t socketIno_ = 0;
  UniqueFd listenFd_, stopRead_, stopWrite_;
  WindowCommands window_;
  std::chrono::milliseconds readLimit_;
  std::jthread task_;
};

}  // namespace wv::app
