#include "tests/support/gnome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace wv::test {
namespace {

constexpr const char* kShell = "/usr/bin/gnome-shell";
constexpr const char* kMediaKeys = "/usr/libexec/gsd-media-keys";

// Each run makes its own remote-desktop session: Mutter ends one as soon as
// the connection that made it goes.
constexpr const char* kTyper = R"PY(
import sys, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
RD = "org.gnome.Mutter.RemoteDesktop"
def call(path, iface, method, args=None):
    return bus.call_sync(RD, path, iface, method, args, None, 0, 5000, None)
session = call("/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession").unpack()[0]
call(session, RD + ".Session", "Start")
for step in sys.argv[1:]:
    if step.endswith("ms"):
        time.sleep(int(step[:-2]) / 1000)
    else:
        call(session, RD + ".Session", "NotifyKeyboardKeycode", GLib.Variant("(ub)", (int(step[:-1]), step[-1] == "+")))
print(repr(time.time()), flush=True)
call(session, RD + ".Session", "Stop")
)PY";

std::string tail(const std::string& text, std::size_t n = 3000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::optional<std::string> GnomeSession::missing() {
  for (const char* program : {kShell, kMediaKeys})
    if (::access(program, X_OK) != 0)
      return std::string(program) +
             " is not installed (gnome-shell and gnome-settings-daemon; see scripts/deps)";
  return std::nullopt;
}

GnomeSession::GnomeSession() : UserSession(User::kNobodyUnderRoot) {
  // gnome-shell wants a system bus too; a private one, as the user.
  // gnome-shell reads the login manager and accounts from the system bus; a
  // private one with no services lets it start without the machine's.
  systemBus_.emplace(SessionBus::Setup{.runAs = runAs(),
                                       .socket = runtimeDir() + "/system_bus",
                                       .openType = "system",
                                       .anyUser = false,
                                       .options = options(path("system-bus.log"))});
  startBus();

  auto shellOpts = options(path("shell.log"));
  shellOpts.unset.push_back("WAYLAND_DISPLAY");
  shell_.emplace(
      run({kShell, "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800"}, shellOpts));
  // Slow only on a loaded machine (a second session starting beside it, a
  // sanitizer build), where it has taken more than a minute.
  if (!waitFor([&] { return owned("org.gnome.Mutter.RemoteDesktop") && owned("org.gnome.Shell"); }, 120s))
    throw std::runtime_error("gnome-shell did not start:\n" + tail(readFile(path("shell.log"))));

  // Without WAYLAND_DISPLAY it cannot open the display and ends.
  mediaKeys_.emplace(run({kMediaKeys}, options(path("media-keys.log"))));
  if (!waitFor([&] { return owned("org.gnome.SettingsDaemon.MediaKeys"); }, 120s))
    throw std::runtime_error("gsd-media-keys did not start:\n" + mediaKeysLog());
}

Process::Options GnomeSession::options(const std::string& stderrFile) const {
  Process::Options o = baseOptions(stderrFile);
  o.env.insert({{"WAYLAND_DISPLAY", "wayland-0"},
                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtimeDir() + "/system_bus"},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "GNOME"},
                {"GDK_BACKEND", "wayland"},
                {"NO_AT_BRIDGE", "1"}});
  o.unset = {"DISPLAY", "XAUTHORITY", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "GSETTINGS_BACKEND"};
  return o;
}

bool GnomeSession::owned(const std::string& busName) const {
  auto reply = output({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                       "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner", busName},
                      5s);
  return reply && reply->find("true") != std::string::npos;
}

std::string GnomeSession::get(const std::string& schema, const std::string& key) const {
  return trimmed(output({"gsettings", "get", schema, key}).value_or(""));
}

bool GnomeSession::set(const std::string& schema, const std::string& key, const std::string& value) const {
  return output({"gsettings", "set", schema, key, value}).has_value();
}

std::optional<double> GnomeSession::type(const std::vector<std::string>& steps) const {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", kTyper};
  argv.insert(argv.end(), steps.begin(), steps.end());
  auto out = output(argv, 60s);
  if (!out || out->empty()) return std::nullopt;
  return std::stod(*out);
}

std::string GnomeSession::mediaKeysLog() const { return tail(readFile(path("media-keys.log"))); }

}  // namespace wv::test
