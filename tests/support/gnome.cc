#include "tests/support/gnome.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace wv::test {
namespace {

constexpr const char* kShell = "/usr/bin/gnome-shell";
constexpr const char* kMediaKeys = "/usr/libexec/gsd-media-keys";

// gnome-shell reads the login manager and accounts from the system bus; a
// private one with no services lets it start without the machine's.
constexpr const char* kSystemBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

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

GnomeSession::GnomeSession() {
  // gnome-shell, like any desktop session, runs as a user, not as root.
  if (::getuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) throw std::runtime_error("no user nobody");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  } else {
    uid_ = ::getuid();
    gid_ = ::getgid();
  }
  makeUserDir(dir_.path());
  for (auto d : {"home", "run", "config", "data", "cache"}) makeUserDir(dir_ / d);

  std::string config = kSystemBusConfig;
  config.replace(config.find("@SOCKET@"), 8, runtimeDir() + "/system_bus");
  writeFile(path("system.conf"), config);
  auto o = options(path("system-bus.log"));
  systemBus_.emplace(run({"dbus-daemon", "--nofork", "--config-file=" + path("system.conf")}, o));
  bus_.emplace(run({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + runtimeDir() + "/bus"},
                   options(path("bus.log"))));
  if (!waitFor(
          [&] {
            return std::filesystem::exists(runtimeDir() + "/bus") &&
                   std::filesystem::exists(runtimeDir() + "/system_bus");
          },
          30s))
    throw std::runtime_error("the buses did not start");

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

void GnomeSession::makeUserDir(const std::string& dir) const {
  std::filesystem::create_directories(dir);
  if (::chown(dir.c_str(), uid_, gid_) != 0 || ::chmod(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot hand " + dir + " to the session's user");
}

Process::Options GnomeSession::options(const std::string& stderrFile) const {
  Process::Options o;
  o.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
           {"WAYLAND_DISPLAY", "wayland-0"},
           {"XDG_RUNTIME_DIR", runtimeDir()},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir() + "/bus"},
           {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtimeDir() + "/system_bus"},
           {"HOME", home()},
           {"XDG_CONFIG_HOME", dir_ / "config"},
           {"XDG_DATA_HOME", dir_ / "data"},
           {"XDG_CACHE_HOME", dir_ / "cache"},
           {"XDG_SESSION_TYPE", "wayland"},
           {"XDG_CURRENT_DESKTOP", "GNOME"},
           {"GDK_BACKEND", "wayland"},
           {"NO_AT_BRIDGE", "1"}};
  o.unset = {"DISPLAY", "XAUTHORITY", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "GSETTINGS_BACKEND"};
  o.stderrFile = stderrFile;
  return o;
}

Process GnomeSession::run(const std::vector<std::string>& argv, const Process::Options& o) const {
  if (uid_ == ::getuid()) return Process(argv, o);
  std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(uid_),
                                "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return Process(full, o);
}

std::optional<std::string> GnomeSession::output(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit) const {
  auto o = options(path("output.err"));
  o.stdoutFile = path("output.out");
  Process p = run(argv, o);
  auto status = p.wait(limit);
  std::string text = readFile(o.stdoutFile);
  ::unlink(o.stdoutFile.c_str());
  if (status != 0) return std::nullopt;
  return text;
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
