// A GNOME Shell session for tests: headless gnome-shell on Wayland with a
// virtual monitor and gnome-settings-daemon's media keys, run as an
// unprivileged user with a runtime folder, home, session bus and system bus
// of its own. Keys are typed through Mutter's remote desktop interface, so
// they reach the shell as a keyboard's would. With the portal, the desktop
// portal and its GNOME back end serve the session bus, and GNOME Settings'
// shortcut dialog is answered through accessibility, as a screen reader
// would press its buttons (a dialog does not always get the keyboard focus).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/usersession.h"

namespace wv::test {

class GnomeSession : public UserSession {
 public:
  enum class Shortcuts {
    // Custom shortcuts only, as on GNOME 43 to 47: the session's portal has
    // no back end, so it offers no global shortcuts even where GNOME has them.
    kCustom,
    // The desktop portal with GNOME's back end (GNOME 48 and later).
    kPortal,
  };

  // Why no GNOME session can run here (gnome-shell or gsd-media-keys not
  // installed), or none when it can.
  static std::optional<std::string> missing();
  // Why no GNOME session with the global shortcuts portal can run here
  // (GNOME Shell older than 48, the GNOME portal, GNOME Settings' shortcut
  // dialog or accessibility not installed), or none when it can.
  static std::optional<std::string> missingPortal();

  // Starts the buses, the shell and the media keys and waits until the shell
  // takes remote input and the media keys own their name; throws with the end
  // of their logs when they do not. The portal starts on its first call.
  explicit GnomeSession(Shortcuts shortcuts = Shortcuts::kCustom);
  // Ends the shell and the buses, then what the session bus started (they
  // would outlive it by seconds).
  ~GnomeSession() override;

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

  // Whether a shortcut dialog with a `button` ("Add", "Cancel") shows within
  // `limit`, and, with `press`, presses that button.
  bool dialogButton(const std::string& button, bool press, std::chrono::milliseconds limit) const;
  // The end of the portal's, its GNOME back end's and the dialog's log (they
  // are started by the session bus, which keeps their output).
  std::string portalLog() const;

 private:
  bool owned(const std::string& busName) const;
  // "true" while the shell shows its overview, "false", or why it did not say.
  std::string overview() const;

  Shortcuts shortcuts_;
  std::string portals_;  // the portal back ends this session offers

  std::optional<SessionBus> systemBus_;
  std::optional<Process> shell_, mediaKeys_;
};

}  // namespace wv::test
