// A Wayland session for tests, with a runtime folder, home and session bus of
// its own, and a way to run the programs under test as the session's user in
// that session. The compositor is sway on a virtual output, run as an
// unprivileged user (it refuses root), or weston in a window of a private X
// server, with Xwayland, run as the caller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/usersession.h"

namespace wv::test {

enum class Compositor {
  // Headless sway 1.7: a seat and the data-control protocol, no X server.
  kSway,
  // weston 10: a seat but no data-control, and Xwayland. Its headless back
  // end has no seat, and there an X client that takes the clipboard makes
  // weston end, so it runs on its X11 back end in a private Xvfb. It runs as
  // the caller: its Xwayland must replace the sockets that killed X servers
  // leave in /tmp/.X11-unix, which only their owner (root, in CI) may remove,
  // and it serves only the user it runs as.
  kWeston,
};

class WaylandSession : public UserSession {
 public:
  // The compositor's first (and here only) socket in the runtime folder.
  static constexpr const char* kDisplay = "wayland-1";

  // Starts the compositor and the session bus (sway's as nobody when run as
  // root) and waits until both answer; throws when they do not start (with
  // the end of the compositor's log).
  explicit WaylandSession(Compositor compositor = Compositor::kSway);

  std::string swaySocket() const { return runtimeDir() + "/sway.sock"; }
  // Xwayland's X display (weston's), empty when the compositor runs none.
  const std::string& xDisplay() const { return xDisplay_; }
  // The environment of a program of this session: the Wayland display, the
  // runtime folder, SWAYSOCK, the session bus, HOME and XDG folders, GTK on
  // Wayland; DISPLAY only for Xwayland.
  Process::Options options(const std::string& stderrFile = "") const override;
  // Under sway: `swaymsg -t get_tree`, parsed (null when sway did not answer).
  nlohmann::json tree() const;
  // A window sway shows.
  struct View {
    std::string appId;
    std::string title;
    int pid = 0;
    bool focused = false;
  };
  std::vector<View> views() const;
  std::optional<View> focused() const;
  // Runs a sway command; true when sway carried it out.
  bool command(const std::string& cmd) const;

 private:
  void startSway();
  void startWeston();

  std::optional<Xvfb> host_;  // weston's screen
  std::optional<Process> compositor_;
  std::string xDisplay_;
};

// Another program's window on the session that, at each key it gets, asks
// the compositor for an activation token (as a launcher, or a tray host on a
// click, does) and prints it.
class TokenWindow {
 public:
  // Starts it as the session's user; its output goes to files named after
  // `title` in the session's folder.
  TokenWindow(const WaylandSession& session, const std::string& title);
  // Types a key (into the focused window, which must be this one) until it
  // printed a token; empty at the limit.
  std::string nextToken(std::chrono::milliseconds limit = 30s);
  // What it wrote to standard error.
  std::string log() const;

 private:
  const WaylandSession& session_;
  std::string tokens_, err_;
  Process process_;
  std::size_t used_ = 0;  // tokens already returned
};

}  // namespace wv::test
