/*
 * Starts sway or weston as a test session's compositor and asks sway about its windows. The
 * constructor brings up the session bus, then the compositor, and returns once the compositor's
 * sockets exist and sway answers or weston's log names its X display. After that options()
 * describes the running session to the programs under test. The queries go through swaymsg and
 * parse its JSON, with tree() feeding views() and views() feeding focused(). TokenWindow runs a
 * small GTK program in the session and collects activation tokens from the file it prints to.
 */
#include "tests/support/wayland.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace wv::test {
namespace {

// focus_on_window_activation: a window that asks with a good activation
// token comes forward, as on the common desktops (sway's default only marks
// it urgent). No X server: every program here speaks Wayland.
constexpr const char* kSwayConfig =
    "xwayland disable\n"
    "focus_on_window_activation focus\n"
    "output HEADLESS-1 resolution 1280x1024\n";

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Keeps the end of a log, where a failed start usually shows its reason; a shorter text comes back
// whole.
std::string tail(const std::string& text, std::size_t n = 2000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

// Walks sway's tree depth first and keeps the nodes with a pid above 0, which are windows;
// outputs, workspaces and plain containers are just passed through. The null that tree() gives on
// failure stops at the first check, so it yields no views.
void collectViews(const nlohmann::json& node, std::vector<WaylandSession::View>& out) {
  if (!node.is_object()) return;
  if (node.value("pid", 0) > 0) {
    WaylandSession::View v;
    // app_id can be null, for one, so the type is checked before the value is taken as a string.
    if (node.contains("app_id") && node["app_id"].is_string()) v.appId = node["app_id"];
    if (node.contains("name") && node["name"].is_string()) v.title = node["name"];
    v.pid = node["pid"];
    v.focused = node.value("focused", false);
    out.push_back(v);
  }
  // sway lists floating windows apart from tiled ones, so both lists have to be followed.
  for (auto key : {"nodes", "floating_nodes"})
    if (node.contains(key))
      for (const auto& child : node[key]) collectViews(child, out);
}

}  // namespace

WaylandSession::WaylandSession(Compositor compositor)
    // sway refuses root, so root hands its session to nobody.
    : UserSession(compositor == Compositor::kSway ? User::kNobodyUnderRoot : User::kCaller) {
  // The bus comes first because the compositor's environment already names its socket. Calling the
  // virtual options() from here is fine: the base class is complete, and the call reaches this
  // class's version.
  startBus();
  if (compositor == Compositor::kSway)
    startSway();
  else
    startWeston();
}

void WaylandSession::startSway() {
  writeFile(path("sway.config"), kSwayConfig);
  auto o = options();
  // sway logs to standard error; its IPC socket goes where SWAYSOCK says.
  o.env.insert({{"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WLR_RENDERER", "pixman"}});
  o.unset.push_back("WAYLAND_DISPLAY");
  o.stderrFile = path("sway.log");
  compositor_.emplace(run({"sway", "--config", path("sway.config")}, o));

  // The cheap socket checks come first, so swaymsg is not run until there is something to talk to.
  // Its answer proves that sway handles requests, which a socket file alone does not.
  bool up = waitFor(
      [&] {
        return exists(runtimeDir() + "/" + kDisplay) && exists(swaySocket()) &&
               output({"swaymsg", "-t", "get_version"}).has_value();
      },
      30s);
  if (!up) throw std::runtime_error("sway did not start:\n" + tail(readFile(path("sway.log"))));
}

void WaylandSession::startWeston() {
  // weston's X11 back end opens its window on this server, so the server has to be there before
  // weston starts.
  host_.emplace();
  auto o = options();
  o.env["DISPLAY"] = host_->display();
  o.unset.push_back("WAYLAND_DISPLAY");
  o.stderrFile = path("weston.log");
  compositor_.emplace(run({"weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland",
                           std::string("--socket=") + kDisplay, "--idle-time=0"},
                          o));

  // weston names the display its Xwayland listens on in its log.
  constexpr std::string_view kListening = "xserver listening on display ";
  // Polls the log until it names the X display and the Wayland socket exists. A log line ending in
  // "display :1" sets xDisplay_ to ":1", and from then on options() hands that display to
  // programs.
  bool up = waitFor(
      [&] {
        std::string log = readFile(path("weston.log"));
        auto at = log.find(kListening);
        if (at == std::string::npos || !exists(runtimeDir() + "/" + kDisplay)) return false;
        auto name = log.substr(at + kListening.size());
        xDisplay_ = name.substr(0, name.find('\n'));
        return true;
      },
      30s);
  if (!up) throw std::runtime_error("weston did not start:\n" + tail(readFile(path("weston.log"))));
}

Process::Options WaylandSession::options(const std::string& stderrFile) const {
  Process::Options o = baseOptions(stderrFile);
  o.env.insert({{"WAYLAND_DISPLAY", kDisplay},
                {"SWAYSOCK", swaySocket()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"GDK_BACKEND", "wayland"},
                {"NO_AT_BRIDGE", "1"}});
  // These variables may be inherited from the desktop the tests are started on and would tie a
  // program to that desktop's X server or to an old launch.
  o.unset = {"XAUTHORITY", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"};
  if (xDisplay_.empty())
    o.unset.push_back("DISPLAY");
  else
    o.env["DISPLAY"] = xDisplay_;
  return o;
}

nlohmann::json WaylandSession::tree() const {
  auto text = output({"swaymsg", "--raw", "-t", "get_tree"});
  if (!text) return nullptr;
  // With exceptions turned off, bad JSON comes back as a discarded value; it is turned into null,
  // so callers see one kind of failure.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

std::vector<WaylandSession::View> WaylandSession::views() const {
  std::vector<View> out;
  collectViews(tree(), out);
  return out;
}

// Takes a fresh tree for each call. When the focus is on something without a pid, such as an empty
// workspace, the result is nullopt.
std::optional<WaylandSession::View> WaylandSession::focused() const {
  for (auto& v : views())
    if (v.focused) return v;
  return std::nullopt;
}

bool WaylandSession::command(const std::string& cmd) const {
  auto text = output({"swaymsg", "--raw", cmd});
  if (!text) return false;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_array() || j.empty()) return false;
  // sway answers with one result per command in the string, so for "a; b" both have to succeed.
  for (const auto& r : j)
    if (!r.value("success", false)) return false;
  return true;
}

namespace {

// The key's timestamp ties the token request to real user input. The flush matters because
// standard output is a file here, and Python would otherwise hold the line back in its buffer.
constexpr const char* kTokenWindow = R"(
import sys, gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gtk, Gdk, Gio
app = Gio.AppInfo.create_from_commandline("wrenvale-app", "Wrenvale", Gio.AppInfoCreateFlags.NONE)
def on_key(window, event):
    context = Gdk.Display.get_default().get_app_launch_context()
    context.set_timestamp(event.time)
    print(context.get_startup_notify_id(app, []), flush=True)
    return True
w = Gtk.Window(title=sys.argv[1])
w.connect("key-press-event", on_key)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
)";

Process startTokenWindow(const WaylandSession& session, const std::string& title, const std::string& tokens,
                         const std::string& err) {
  auto o = session.options(err);
  o.stdoutFile = tokens;
  return session.run({"/usr/bin/python3", "-c", kTokenWindow, title}, o);
}

}  // namespace

// The file names are members declared before process_, so they are ready when the process starts.
// Windows with the same title in one session would share their files. The session is kept by
// reference and must outlive this object.
TokenWindow::TokenWindow(const WaylandSession& session, const std::string& title)
    : session_(session),
      tokens_(session.path(title + ".tokens")),
      err_(session.path(title + ".err")),
      process_(startTokenWindow(session, title, tokens_, err_)) {}

std::string TokenWindow::nextToken(std::chrono::milliseconds limit) {
  std::string token;
  // Each poll types another key, so more tokens may be printed than are asked for; the surplus
  // serves later calls. Empty lines are not counted. With used_ at 1 and the lines A and B, A is
  // passed over and B is returned.
  waitFor(
      [&] {
        session_.output({"wtype", "k"});
        std::ifstream in(tokens_);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
          if (!line.empty() && n++ == used_) token = line;
        return !token.empty();
      },
      limit);
  // Moves on only after a success, so a call that timed out leaves its place for the next one.
  if (!token.empty()) ++used_;
  return token;
}

std::string TokenWindow::log() const { return readFile(err_); }

}  // namespace wv::test
