/*
 * Serves test pages and collects what they report, fills the folders of a private desktop, and
 * drives X windows from outside. Pages post JSON to /report, which the loop's thread stores and
 * next() picks up on the test's thread, under one mutex. The server is replaced only on the loop's
 * thread, while the port number stays the same across stop() and restart(). The desktop writes its
 * handler files first, then gives the bus an environment built on options(). Each X helper opens
 * its own connection and closes it on return, so nothing carries over between calls.
 */
#include "tests/support/harness.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/signin/soup.h"
#include "common/fd.h"
#include "common/gobj.h"
#include "common/loopthread.h"
#include "common/proc.h"

namespace wv::test {
namespace {

// Defines report() and bridgeState() for every test page; reports go to the
// app origin's server with a simple request, so pages of any origin can send.
std::string pageHead(int port) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><script>
var REPORT_URL = "http://127.0.0.1:)" +
         std::to_string(port) + R"(/report";
function report(kind, data) {
  var body = Object.assign({kind: kind, href: location.href}, data || {});
  fetch(REPORT_URL, {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"},
                     body: JSON.stringify(body)});
}
function bridgeState() {
  var w = window.wrenvaleDesktop;
  if (w === undefined) return {present: false};
  return {present: true, frozen: Object.isFrozen(w), platform: w.platform, version: w.version,
          lb: w.lb, deviceId: w.deviceId, openExternal: typeof w.openExternal};
}
window.addEventListener("load", function () { report("load", bridgeState()); });
</script></head><body>)";
}

// Owns one connection to the X server for the length of a helper's scope. Replies come from malloc
// and are freed by whoever asked for them.
struct XConn {
  explicit XConn(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {}
  ~XConn() { xcb_disconnect(c); }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
  xcb_atom_t atom(const char* name) const {
    // The 0 (only_if_exists) makes the server create an unknown atom, so XCB_ATOM_NONE comes back
    // only when the request itself failed.
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
  }
  // Returns the raw bytes, or an empty string when the window is gone, the property is missing or
  // it has another type. `longs` counts 32-bit units, so the default reads at most 16 KiB and a
  // longer value is cut there.
  std::string property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t longs = 4096) const {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, longs), nullptr);
    std::string out;
    if (r)
      out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                 size_t(xcb_get_property_value_length(r)));
    free(r);
    return out;
  }
  // An ATOM list property (WM_PROTOCOLS, _NET_WM_STATE).
  std::vector<xcb_atom_t> atoms(xcb_window_t w, xcb_atom_t prop) const {
    // Twelve bytes give three atoms. They are copied out because a string's buffer is only known
    // to be a run of chars, not an array of atoms.
    std::string raw = property(w, prop, XCB_ATOM_ATOM);
    std::vector<xcb_atom_t> out(raw.size() / sizeof(xcb_atom_t));
    if (!out.empty()) memcpy(out.data(), raw.data(), out.size() * sizeof(xcb_atom_t));
    return out;
  }
  xcb_connection_t* c;
};

// Holds 127.0.0.1:`port` bound but not listening, so connections are refused
// as with no server, while no other program on the machine is given the port
// (an automatic bind passes over a port that a socket holds) and connects
// there in the server's place.
UniqueFd holdPort(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(std::uint16_t(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // SO_REUSEADDR has to be set before bind: connections of the server that just stopped may linger
  // in TIME_WAIT and would otherwise make the bind fail.
  if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
    throw std::runtime_error("test web app: cannot hold port " + std::to_string(port) + ": " +
                             std::strerror(errno));
  return fd;
}

}  // namespace

struct TestWebApp::Impl {
  // Reports come in on the server's loop thread and are read on the test's.
  app::HttpAnswer answer(const app::HttpRequest& request) {
    // Reports are handled before the page lookup, so a page stored at "/report" can still be
    // fetched with GET.
    if (request.method == "POST" && request.path == "/report") {
      // With exceptions off, a malformed body yields a discarded value. It is dropped, yet the
      // sender still gets a 200.
      auto j = nlohmann::json::parse(request.body, nullptr, false);
      if (!j.is_discarded()) {
        std::lock_guard lock(mu);
        reports.push_back(std::move(j));
        cv.notify_all();
      }
      return {200, {{"Access-Control-Allow-Origin", "*"}}, "", {}};
    }
    // Held until the answer has been copied out, since the test may replace a page or file while a
    // request is being served.
    std::lock_guard lock(mu);
    if (request.method != "GET") return {404, {}, "", {}};
    // Files win over pages: when both are stored at one path, the page is not served.
    if (auto file = files.find(request.path); file != files.end()) return file->second;
    auto it = pages.find(request.path);
    if (it == pages.end()) return {404, {}, "", {}};
    return {200, {}, it->second, "text/html; charset=utf-8"};
  }
  // On the loop's thread; an empty text when it listens.
  std::string listen(int& port) {
    // `port` goes in as the wish and comes out as the port in use. It is 0 at construction and the
    // earlier number on a restart; on failure it is left as it was.
    server = app::soupServer(handlers);
    auto listening = app::soupListenLocal(server.get(), port);
    if (!listening) return listening.error().message;
    port = *listening;
    return {};
  }

  app::SoupHandlers handlers{{}, [this](const app::HttpRequest& r) { return answer(r); }};
  LoopThread loop;
  app::SoupServerPtr server;  // made and ended on the loop's thread
  UniqueFd heldPort;          // while stopped
  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::string> pages;
  std::map<std::string, app::HttpAnswer> files;
  std::vector<nlohmann::json> reports;
  // A missing kind starts at 0. Reports are never removed, so all() still returns those that
  // next() has handed out.
  std::map<std::string, std::size_t> cursor;  // per kind: reports already returned
};

TestWebApp::TestWebApp() : impl_(std::make_unique<Impl>()) {
  std::string failed;
  // `failed` and port_ are written on the loop's thread and read here right after, which relies on
  // invoke() returning only once the lambda has run.
  impl_->loop.invoke([&] { failed = impl_->listen(port_); });
  if (!failed.empty()) throw std::runtime_error("test web app: " + failed);
}

void TestWebApp::stop() {
  // The server must be gone before holdPort() binds, or the address would still be in use.
  impl_->loop.invoke([this] { impl_->server.reset(); });
  impl_->heldPort = holdPort(port_);
}

void TestWebApp::restart() {
  std::string failed;
  // Our own placeholder socket must let go of the port before the server can listen on it again.
  impl_->heldPort.reset();
  impl_->loop.invoke([&] { failed = impl_->listen(port_); });
  if (!failed.empty()) throw std::runtime_error("test web app: " + failed);
}

TestWebApp::~TestWebApp() {
  // Ends the server while the rest of Impl still exists: its handler uses the mutex, pages and
  // reports, which are destroyed before the loop member.
  impl_->loop.invoke([this] { impl_->server.reset(); });
}

std::string TestWebApp::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string TestWebApp::otherOrigin() const { return "http://localhost:" + std::to_string(port_); }

void TestWebApp::page(const std::string& path, const std::string& body) {
  std::lock_guard lock(impl_->mu);
  // A second call for the same path replaces the page for later requests; documents already loaded
  // keep their content.
  impl_->pages[path] = pageHead(port_) + body + "</body></html>";
}

void TestWebApp::file(const std::string& path, const std::string& body, const std::string& contentType,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  std::lock_guard lock(impl_->mu);
  impl_->files[path] = {200, headers, body, contentType};
}

std::optional<nlohmann::json> TestWebApp::next(const std::string& kind, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  std::optional<nlohmann::json> found;
  // The predicate also runs before the first wait, so a report that arrived earlier is returned at
  // once. At the limit `found` is still empty.
  impl_->cv.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& r : impl_->reports) {
      if (r.value("kind", "") != kind) continue;
      // Counts reports of this kind until it reaches the cursor. With two "load" reports and a
      // cursor of 1, the first is passed over (0), the second matches (1) and the cursor becomes
      // 2. Other kinds do not move it.
      if (seen++ == impl_->cursor[kind]) {
        found = r;
        ++impl_->cursor[kind];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<nlohmann::json> TestWebApp::all() const {
  std::lock_guard lock(impl_->mu);
  return impl_->reports;
}

TestDesktop::TestDesktop() {
  // These folders must exist before anything is written below them; the runtime folder then gets
  // mode 0700, which the XDG base directory rules require.
  for (auto d : {"home", "run", "state", "data/applications", "config"})
    std::filesystem::create_directories(dir_ / d);
  ::chmod(runtimeDir().c_str(), 0700);
  // The recording handler, found through GIO's ordinary lookup.
  writeFile(dir_ / "recorder",
            "#!/bin/sh\nprintf '%s\\n' \"$DESKTOP_STARTUP_ID\" >> '" + (dir_ / "tokens.log") +
                "'\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "opened.log") + "'\n",
            0755);
  // %u passes a single address, so each start of the recorder adds one line to each log.
  writeFile(dir_ / "data/applications/wv-recorder.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (dir_ / "recorder") +
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                "x-scheme-handler/tel;x-scheme-handler/javascript;text/plain;inode/directory;\n");
  // Names the recorder as the default for each type, so the choice does not depend on the order in
  // which GIO finds handlers.
  std::string defaults = "[Default Applications]\n";
  for (auto scheme : {"http", "https", "mailto", "tel", "javascript"})
    defaults += std::string("x-scheme-handler/") + scheme + "=wv-recorder.desktop\n";
  defaults += "text/plain=wv-recorder.desktop\ninode/directory=wv-recorder.desktop\n";
  writeFile(dir_ / "config/mimeapps.list", defaults);
  std::filesystem::create_directories(dir_ / "portals");
  // The portal folder is added to this copy only; programs started with options() do not get it
  // from there.
  auto env = options().env;
  env["XDG_DESKTOP_PORTAL_DIR"] = dir_ / "portals";
  activationEnv(env);
}

// Opens a private connection by address, because the test process's own session bus is a different
// one. The bus merges the variables into what it has, and only programs it starts afterwards see
// them.
void TestDesktop::activationEnv(const std::map<std::string, std::string>& env) const {
  GError* raw = nullptr;
  GObj<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      bus_.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  // Takes over the error, if there was one. Past the check below `raw` is still null, as the next
  // GLib call needs it to be.
  GErr error(raw);
  if (!bus) throw std::runtime_error("the test bus did not answer: " + std::string(error->message));
  GVariantBuilder vars;
  g_variant_builder_init(&vars, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [k, v] : env) g_variant_builder_add(&vars, "{ss}", k.c_str(), v.c_str());
  GVar reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                         g_variant_new("(a{ss})", &vars), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                         10'000, nullptr, &raw));
  error.reset(raw);
  if (!reply) throw std::runtime_error("the test bus took no environment: " + std::string(error->message));
}

Process::Options TestDesktop::options(const std::string& stderrFile) const {
  Process::Options o;
  // The constructor does not create the cache folder; a program that wants it makes it.
  o.env = {{"DISPLAY", display()},
           {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
           {"HOME", home()},
           {"XDG_RUNTIME_DIR", runtimeDir()},
           {"XDG_DATA_HOME", dir_ / "data"},
           {"XDG_CONFIG_HOME", dir_ / "config"},
           {"XDG_CACHE_HOME", dir_ / "cache"},
           {"WRENVALE_STATE", stateDir()},
           {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
           {"NO_AT_BRIDGE", "1"}};
  // One locale whatever the machine's: the window's spell checking logs a line
  // for a language it has no dictionary for, and the C locale names none.
  o.env["LANG"] = "C.UTF-8";
  // WAYLAND_DISPLAY could draw a toolkit to the machine's own desktop instead of this Xvfb, and
  // LC_ALL or LC_MESSAGES would override the LANG set above.
  o.unset = {"WAYLAND_DISPLAY", "WRENVALE_APP", "LANGUAGE", "LC_ALL", "LC_MESSAGES"};
  // LeakSanitizer's scan at exit crashes in a process that ran WebKit, so in
  // a sanitizer build the programs of this session, which tests expect to end
  // with status 0, are checked for memory errors and undefined behaviour only.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appended last because a later option overrides an earlier one: "detect_leaks=1" becomes
  // "detect_leaks=1:detect_leaks=0". The caller's other options stay in force.
  o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
  o.stderrFile = stderrFile;
  return o;
}

Process TestDesktop::startHub(const nlohmann::json& script) const {
  writeFile(path("hub.json"), script.dump());
  auto o = options();
  o.stdoutFile = path("hub.out");
  Process hub({buildPath("tests/fakes/fakehub"), stateDir(), path("hub.json"), path("hub.log")}, o);
  // The hub's output goes to a file, which is polled until it contains "ready". The caller then
  // owns the returned process.
  if (!waitFor([&] { return readFile(path("hub.out")).find("ready") != std::string::npos; }))
    throw std::runtime_error("the stand-in hub did not start");
  return hub;
}

namespace {
// Only lines ended by a newline count, so an entry still being written is left out. Empty lines
// are kept: "a\n\nb" gives "a" and "".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    out.push_back(text.substr(pos, nl - pos));
  return out;
}
}  // namespace

std::vector<std::string> TestDesktop::opened() const { return linesOf(readFile(dir_ / "opened.log")); }

// The recorder writes the token before the address, so once opened() shows an entry its token is
// already in this log, at the same index.
std::vector<std::string> TestDesktop::openTokens() const { return linesOf(readFile(dir_ / "tokens.log")); }

std::vector<unsigned> visibleWindows(const std::string& display, const std::string& title) {
  XConn x(display);
  std::vector<unsigned> out;
  // Looks at direct children of the root only, so it finds a window as long as no window manager
  // has put it inside a frame.
  auto* tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root()), nullptr);
  if (!tree) return out;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  xcb_atom_t netName = x.atom("_NET_WM_NAME"), utf8 = x.atom("UTF8_STRING");
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    // A window can vanish between the tree query and this one; the reply is then null and the
    // window is skipped.
    auto* attr = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, kids[i]), nullptr);
    bool viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attr);
    if (viewable && x.property(kids[i], netName, utf8) == title) out.push_back(kids[i]);
  }
  free(tree);
  return out;
}

std::vector<std::string> wmState(const std::string& display, unsigned window) {
  XConn x(display);
  std::vector<std::string> out;
  for (xcb_atom_t a : x.atoms(window, x.atom("_NET_WM_STATE"))) {
    auto* r = xcb_get_atom_name_reply(x.c, xcb_get_atom_name(x.c, a), nullptr);
    // Atom names arrive without a terminating zero, so the length has to be passed.
    if (r) out.emplace_back(xcb_get_atom_name_name(r), size_t(xcb_get_atom_name_name_length(r)));
    free(r);
  }
  return out;
}

std::vector<std::pair<int, int>> iconSizes(const std::string& display, unsigned window) {
  XConn x(display);
  // Width, height, then that many ARGB pixels, for each icon in turn.
  const std::string raw = x.property(window, x.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 1u << 22);
  std::vector<uint32_t> longs(raw.size() / 4);
  if (!longs.empty()) memcpy(longs.data(), raw.data(), longs.size() * 4);
  std::vector<std::pair<int, int>> out;
  // A 16x16 icon takes 2 + 256 = 258 values, so the next one starts at index 258.
  for (std::size_t at = 0; at + 2 <= longs.size();) {
    const std::size_t w = longs[at], h = longs[at + 1];
    // An icon whose pixels do not all fit in what was read ends the list and is not counted.
    if (at + 2 + w * h > longs.size()) break;
    out.emplace_back(int(w), int(h));
    at += 2 + w * h;
  }
  return out;
}

bool closeWindow(const std::string& display, unsigned window) {
  XConn x(display);
  xcb_atom_t protocols = x.atom("WM_PROTOCOLS"), deleteWindow = x.atom("WM_DELETE_WINDOW");
  auto taken = x.atoms(window, protocols);
  if (std::find(taken.begin(), taken.end(), deleteWindow) == taken.end()) return false;
  // Zeroed because the server is sent the whole 32-byte event, unused fields included.
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = protocols;
  ev.data.data32[0] = deleteWindow;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // Wait until the server has handled the request before hanging up: a busy
  // X server that sees the connection already closed drops the requests it
  // has not read yet, and the close would be lost.
  xcb_generic_error_t* error = xcb_request_check(
      x.c,
      xcb_send_event_checked(x.c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev)));
  // No error means the server accepted the event, not that the window has closed; a caller that
  // needs that has to wait for it.
  bool sent = error == nullptr;
  free(error);
  return sent;
}

// Returns 0 by 0 with no pixels when a request fails. The server refuses the image when the window
// is not mapped or reaches beyond the screen.
Pixels windowPixels(const std::string& display, unsigned window) {
  XConn x(display);
  Pixels out;
  auto* geometry = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr);
  if (!geometry) return out;
  const int w = geometry->width, h = geometry->height;
  free(geometry);
  auto* image = xcb_get_image_reply(
      x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(w), uint16_t(h), ~0u),
      nullptr);
  if (!image) return out;
  // Xvfb's 24-bit screens keep each pixel in 32 bits, blue in the low byte.
  const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
  // Makes sure there are four bytes for each pixel before reading them so: 100x50 needs 20,000. A
  // smaller image leaves the result empty.
  if (std::size_t(xcb_get_image_data_length(image)) >= std::size_t(w) * std::size_t(h) * 4) {
    out.width = w;
    out.height = h;
    out.rgb.assign(data, data + std::size_t(w) * std::size_t(h));
    // The top byte carries no colour at this depth; clearing it lets tests compare with plain
    // 0xRRGGBB values.
    for (auto& p : out.rgb) p &= 0xffffff;
  }
  free(image);
  return out;
}

void clickIn(const std::string& display, unsigned window, int x0, int y0) {
  XConn x(display);
  // XTest moves the pointer in root coordinates. For a window at (100, 50), a click at (10, 20)
  // goes to (110, 70).
  auto* t = xcb_translate_coordinates_reply(
      x.c, xcb_translate_coordinates(x.c, window, x.root(), int16_t(x0), int16_t(y0)), nullptr);
  if (!t) return;
  int16_t rx = t->dst_x, ry = t->dst_y;
  free(t);
  xcb_test_fake_input(x.c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), rx, ry, 0);
  xcb_test_fake_input(x.c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(x.c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(x.c);
  // The answer itself is not used. Waiting for it proves that the server has handled the input
  // requests before it, so closing the connection cannot lose the click.
  free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

bool killPageWhileStarting(pid_t host, std::set<pid_t>& seen, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Linux keeps only 15 bytes of a process name, hence the missing last letter.
    for (pid_t p : wv::childrenNamed("/proc", host, "WebKitWebProces")) {
      // insert() reports false for a process already known, so pages that the caller listed in
      // `seen` are left alone.
      if (!seen.insert(p).second) continue;
      ::kill(p, SIGSTOP);
      std::this_thread::sleep_for(50ms);
      ::kill(p, SIGKILL);
      return true;
    }
    // The short pause keeps the polling close enough to catch a process early in its start.
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool webkitEndsProgramWhenStartingPageDies() {
  // Asks the library loaded at run time, not the headers used to build: 2.51 gives true, 2.52
  // gives false.
  return webkit_get_major_version() == 2 && webkit_get_minor_version() < 52;
}

}  // namespace wv::test
