// A GNOME Shell session for tests: headless gnome-shell on Wayland with a
// virtual monitor and gnome-settings-daemon's media keys, run as an
// unprivileged user with a runtime folder, home, session bus and system bus
// of its own. Keys are typed through Mutter's remote desktop interface, so
// they reach the shell as a keyboard's would.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/usersession.h"

namespace wv::test {

class GnomeSession : public UserSession {
 public:
  // Why no GNOME session can run here (gnome-shell or gsd-media-keys not
  // installed), or none when it can.
  static std::optional<std::string> missing();

  // Starts the buses, the shell and the media keys and waits until the shell
  // takes remote input and the media keys own their name; throws with the end
  // of their logs when they do not.
  GnomeSession();

  // The environment of a program in this session (a GNOME Wayland desktop).
  Process::Options options(const std::string& stderrFile = "") const override;

  // `gsettings get SCHEMA[:PATH] KEY` (trimmed), or `gsettings set ...`.
  std::string get(const std::string& schema, const std::string& key) const;
  bool set(const std::string& schema, const std::string& key, const std::string& value) const;

  // Plays `steps` on the keyboard: "29+" presses the key with evdev code 29,
  // "29-" lets it go, "500ms" waits. Returns the wall-clock time (seconds
  // since the epoch) at which the last step was done, or none on failure.
  std::optional<double> type(const std::vector<std::string>& steps) const;

  // The end of the media keys' log.
  std::string mediaKeysLog() const;

 private:
  bool owned(const std::string& busName) const;

  std::optional<SessionBus> systemBus_;
  std::optional<Process> shell_, mediaKeys_;
};

}  // namespace wv::test
