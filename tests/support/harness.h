// Fixtures for tests that run the window for real: a web app on 127.0.0.1
// whose pages report what they see back to the test, a private desktop
// (Xvfb, session bus, home and runtime folders, a recording default handler
// for web and mail addresses), and X helpers to find and close the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/desktop.h"

namespace wv::test {

class TestWebApp {
 public:
  TestWebApp();
  ~TestWebApp();
  TestWebApp(const TestWebApp&) = delete;
  TestWebApp& operator=(const TestWebApp&) = delete;

  int port() const { return port_; }
  // http://127.0.0.1:PORT, the app origin the tests use.
  std::string origin() const;
  // http://localhost:PORT: the same server under another origin.
  std::string otherOrigin() const;

  // Serves `body` (HTML) at `path`, after a head that defines report(kind,
  // data) and bridgeState(). Every page reports "load" with bridgeState()
  // once its scripts ran.
  void page(const std::string& path, const std::string& body);
  // Serves `body` as it is at `path`, with this type and these headers.
  void file(const std::string& path, const std::string& body, const std::string& contentType,
            const std::vector<std::pair<std::string, std::string>>& headers = {});

  // The server goes away (connections refused), and comes back on the same port.
  void stop();
  void restart();

  // The next report of this kind not yet returned (in arrival order), or
  // nullopt at the limit. Every report has "kind" and "href".
  std::optional<nlohmann::json> next(const std::string& kind, std::chrono::milliseconds limit = 30s);
  std::vector<nlohmann::json> all() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A private graphical session: its own Xvfb, bus, HOME, XDG folders and a
// recording handler for http, https, mailto, tel and javascript addresses
// and for plain text files and folders.
class TestDesktop {
 public:
  TestDesktop();
  const std::string& display() const { return xvfb_.display(); }
  std::string home() const { return dir_ / "home"; }
  std::string runtimeDir() const { return dir_ / "run"; }
  std::string stateDir() const { return dir_ / "state"; }
  std::string busAddress() const { return bus_.address(); }
  std::string path(const std::string& name) const { return dir_ / name; }
  // The environment a program of this session gets.
  Process::Options options(const std::string& stderrFile = "") const;
  // Starts the stand-in hub program on stateDir() with this script (see
  // tests/fakes/fakehub_main.cc) and waits until it listens; its request
  // lines go to path("hub.log").
  Process startHub(const nlohmann::json& script) const;
  // Addresses the default handler was started with, in order.
  std::vector<std::string> opened() const;
  // The startup id each of those starts was given, in the same order ("" for
  // none).
  std::vector<std::string> openTokens() const;
  // The session bus crashes and comes back on the same address.
  void restartBus() { bus_.restart(); }
  // Adds to the environment of the programs the bus starts on demand. From
  // the start they get this session's folders and display, and a portal the
  // bus starts finds no back end, whatever the machine has installed.
  void activationEnv(const std::map<std::string, std::string>& env) const;

 private:
  TempDir dir_;
  Xvfb xvfb_;
  SessionBus bus_;
};

// Windows titled `title` that are mapped (visible) on the display.
std::vector<unsigned> visibleWindows(const std::string& display, const std::string& title);
// Atom names in the window's _NET_WM_STATE.
std::vector<std::string> wmState(const std::string& display, unsigned window);
// The sizes of the icons in the window's _NET_WM_ICON, in order.
std::vector<std::pair<int, int>> iconSizes(const std::string& display, unsigned window);
// Sends WM_DELETE_WINDOW, as a window manager's close button does, once the
// server has it in hand. False when the window does not take part in that
// protocol (nothing is sent) or the server refused the message.
bool closeWindow(const std::string& display, unsigned window);
// The window's pixels as 0xRRGGBB, row by row, as the X server has them.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
};
Pixels windowPixels(const std::string& display, unsigned window);
// A left click at (x, y) inside the window, through XTest.
void clickIn(const std::string& display, unsigned window, int x, int y);

// Kills a page process of `host` not in `seen` while it still starts: stopped
// as soon as it appears, then killed while it still holds the socket on
// which it tells WebKit its pid, which makes WebKit end the whole program
// (before WebKitGTK 2.52; see below). Adds it to `seen`; false when none
// appeared within the limit.
bool killPageWhileStarting(pid_t host, std::set<pid_t>& seen, std::chrono::milliseconds limit = 30s);

// Whether the WebKitGTK in use ends the whole program when a page process
// dies that way. From 2.52 on it logs the death and starts the page again.
bool webkitEndsProgramWhenStartingPageDies();

}  // namespace wv::test
