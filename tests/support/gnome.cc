#include "tests/support/gnome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace wv::test {
namespace {

constexpr const char* kShell = "/usr/bin/gnome-shell";
constexpr const char* kMediaKeys = "/usr/libexec/gsd-media-keys";
constexpr const char* kPortals = "/usr/share/xdg-desktop-portal/portals";
constexpr int kPortalShell = 48;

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

// Finds a button by its accessible name in the applications' windows (the
// shell's own tree is left out: it is large and holds no dialog) and, on
// "press", does its action. Exits 0 once found, 1 at the limit.
constexpr const char* kDialogButton = R"PY(
import sys, time, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib
name, press, limit = sys.argv[1], sys.argv[2] == "press", float(sys.argv[3])
Atspi.init()
def find(node, depth):
    try:
        if (node.get_role_name() in ("push button", "button") and node.get_name() == name
                and node.get_state_set().contains(Atspi.StateType.SHOWING)):
            return node
        if depth < 30:
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                found = child and find(child, depth + 1)
                if found:
                    return found
    except GLib.Error:
        pass  # an application that went away while it was read
    return None
deadline = time.monotonic() + limit
while True:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() == "gnome-shell":
            continue
        button = find(app, 0)
        if button:
            print(app.get_name(), flush=True)
            if press:
                Atspi.Action.do_action(button, 0)
            sys.exit(0)
    if time.monotonic() > deadline:
        sys.exit(1)
    time.sleep(0.2)
)PY";

// The major version that `gnome-shell --version` prints ("GNOME Shell 48.7"),
// or 0.
int shellVersion() {
  auto close = [](FILE* f) { ::pclose(f); };
  std::unique_ptr<FILE, decltype(close)> out(
      ::popen((std::string(kShell) + " --version 2>/dev/null").c_str(), "r"), close);
  int major = 0;
  if (!out || std::fscanf(out.get(), "GNOME Shell %d", &major) != 1) return 0;
  return major;
}

bool atspiInstalled() {
  std::error_code ec;
  for (const auto& lib : std::filesystem::directory_iterator("/usr/lib", ec))
    if (std::filesystem::exists(lib.path() / "girepository-1.0/Atspi-2.0.typelib", ec)) return true;
  return false;
}

// The processes that run with `runtimeDir` as their runtime folder: the
// programs of one session, whoever started them.
std::vector<pid_t> programsOf(const std::string& runtimeDir) {
  const std::string mark = "XDG_RUNTIME_DIR=" + runtimeDir;
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::string env = readFile(entry.path() / "environ");
    for (std::size_t at = 0; at < env.size();) {
      std::size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      if (env.compare(at, end - at, mark) == 0) {
        out.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return out;
}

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

std::optional<std::string> GnomeSession::missingPortal() {
  if (auto why = missing()) return why;
  if (int v = shellVersion(); v < kPortalShell)
    return "GNOME Shell " + std::to_string(v) + " has no global shortcuts portal (48 and later have)";
  for (const char* file :
       {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome",
        "/usr/libexec/gnome-control-center-global-shortcuts-provider", "/usr/libexec/at-spi-bus-launcher"})
    if (::access(file, X_OK) != 0)
      return std::string(file) +
             " is not installed (xdg-desktop-portal-gnome, gnome-control-center, at-spi2-core; see "
             "scripts/deps)";
  if (!atspiInstalled()) return std::string("gir1.2-atspi-2.0 is not installed (see scripts/deps)");
  return std::nullopt;
}

GnomeSession::GnomeSession(Shortcuts shortcuts)
    : UserSession(User::kNobodyUnderRoot), shortcuts_(shortcuts), portals_(path("portals")) {
  // The portal reads its back ends from this folder only: none, or GNOME's.
  makeUserDir(portals_);
  if (shortcuts == Shortcuts::kPortal)
    std::filesystem::copy_file(std::string(kPortals) + "/gnome.portal", portals_ + "/gnome.portal");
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
  // The shell starts into the overview, and while it is open no global
  // shortcut is activated: close it once the start has opened it.
  if (shortcuts == Shortcuts::kPortal) {
    if (!waitFor([&] { return overview() == "true"; }, 120s))
      throw std::runtime_error("gnome-shell did not open its overview at start (" + overview() + ")");
    output({"gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
            "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"});
    if (!waitFor([&] { return overview() == "false"; }, 30s))
      throw std::runtime_error("gnome-shell's overview did not close (" + overview() + ")");
  }

  // Without WAYLAND_DISPLAY it cannot open the display and ends.
  mediaKeys_.emplace(run({kMediaKeys}, options(path("media-keys.log"))));
  if (!waitFor([&] { return owned("org.gnome.SettingsDaemon.MediaKeys"); }, 120s))
    throw std::runtime_error("gsd-media-keys did not start:\n" + mediaKeysLog());
}

GnomeSession::~GnomeSession() {
  mediaKeys_.reset();
  shell_.reset();
  systemBus_.reset();
  stopBus();
  // The portal, its back ends and the accessibility bus were started by the
  // session bus; they end on their own some seconds after it, or now.
  for (pid_t pid : programsOf(runtimeDir())) ::kill(pid, SIGTERM);
  if (!waitFor([&] { return programsOf(runtimeDir()).empty(); }, 10s))
    for (pid_t pid : programsOf(runtimeDir())) ::kill(pid, SIGKILL);
}

Process::Options GnomeSession::options(const std::string& stderrFile) const {
  Process::Options o = baseOptions(stderrFile);
  o.env.insert({{"WAYLAND_DISPLAY", "wayland-0"},
                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + runtimeDir() + "/system_bus"},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "GNOME"},
                {"GDK_BACKEND", "wayland"},
                {"XDG_DESKTOP_PORTAL_DIR", portals_}});
  // Accessibility only where the test answers a dialog through it.
  if (shortcuts_ == Shortcuts::kCustom) o.env["NO_AT_BRIDGE"] = "1";
  o.unset = {"DISPLAY", "XAUTHORITY", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "GSETTINGS_BACKEND"};
  return o;
}

bool GnomeSession::owned(const std::string& busName) const {
  auto reply = output({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                       "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner", busName},
                      5s);
  return reply && reply->find("true") != std::string::npos;
}

std::string GnomeSession::overview() const {
  auto reply = output({"gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
                       "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "OverviewActive"},
                      5s);
  if (!reply) return "no answer";
  return reply->find("true") != std::string::npos ? "true" : "false";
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

bool GnomeSession::dialogButton(const std::string& button, bool press,
                                std::chrono::milliseconds limit) const {
  auto seconds = std::chrono::duration<double>(limit).count();
  return output({"/usr/bin/python3", "-c", kDialogButton, button, press ? "press" : "find",
                 std::to_string(seconds)},
                limit + 30s)
      .has_value();
}

std::string GnomeSession::portalLog() const { return tail(readFile(path("bus.log")), 6000); }

}  // namespace wv::test
