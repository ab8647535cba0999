// The window module run by shellhost under a private desktop, with the
// test web app as its origin: the fixture of the window's integration tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace wv::test {

struct Launch {
  std::string path = "/";             // on the app origin unless `url` is set
  std::string url;                    // full load_url
  std::optional<std::string> origin;  // the web app's origin unless set
  std::optional<std::string> version = "1.0";
  int lbPort = 0;
  std::optional<std::string> lbHash;
  int hasTray = 0, startHidden = 0;
  std::optional<std::string> device;
  std::string host;  // the shellhost program; the build's unless set
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
};

class Window : public ::testing::Test {
 protected:
  void start(const Launch& l) {
    std::string fifo = desk.path("commands");
    ::mkfifo(fifo.c_str(), 0600);
    auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); };
    auto o = desk.options(desk.path("stderr"));
    o.stdoutFile = desk.path("stdout");
    for (const auto& [k, v] : l.env) o.env[k] = v;
    for (const auto& u : l.unset) {
      o.env.erase(u);
      o.unset.push_back(u);
    }
    host.emplace(
        std::vector<std::string>{
            l.host.empty() ? buildPath("tests/shell/shellhost") : l.host, buildPath("app/wrenvale-shell.so"),
            fifo, l.url.empty() ? web.origin() + l.path : l.url, l.origin.value_or(web.origin()),
            desk.path("data"), desk.path("cache"), opt(l.version), std::to_string(l.lbPort), opt(l.lbHash),
            std::to_string(l.hasTray), std::to_string(l.startHidden), opt(l.device)},
        o);
    commands = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(commands, l.data(), l.size()), ssize_t(l.size()));
  }
  std::vector<unsigned> windows() { return visibleWindows(desk.display(), "Wrenvale"); }
  unsigned window() {
    std::vector<unsigned> w;
    EXPECT_TRUE(waitFor([&] { return !(w = windows()).empty(); }, 20s));
    return w.empty() ? 0 : w[0];
  }
  bool returned() {
    return waitFor([&] { return readFile(desk.path("stdout")).find("returned") != std::string::npos; }, 20s);
  }
  std::string log() { return readFile(desk.path("stderr")); }
  // The desktop's light or dark choice ("prefer-dark", "prefer-light",
  // "default"), where the GTK portal back end reads it.
  void chooseScheme(const std::string& scheme) {
    auto o = desk.options(desk.path("gsettings.err"));
    o.env["GSETTINGS_BACKEND"] = "keyfile";
    Process set({"gsettings", "set", "org.gnome.desktop.interface", "color-scheme", scheme}, o);
    ASSERT_EQ(set.wait(20s), 0) << readFile(desk.path("gsettings.err"));
  }
  // The bus starts the real portal with only its GTK back end, which reads
  // the choice from the session's own settings file; the portal runs and
  // answers before the window starts, as on a desktop.
  void runGtkPortal() {
    std::filesystem::create_directories(desk.path("gtk-portal"));
    std::filesystem::copy_file("/usr/share/xdg-desktop-portal/portals/gtk.portal",
                               desk.path("gtk-portal/gtk.portal"));
    desk.activationEnv({{"XDG_DESKTOP_PORTAL_DIR", desk.path("gtk-portal")},
                        {"XDG_CURRENT_DESKTOP", "GNOME"},
                        {"GSETTINGS_BACKEND", "keyfile"}});
    auto o = desk.options(desk.path("gdbus.err"));
    o.stdoutFile = desk.path("gdbus.out");
    Process read({"gdbus", "call", "--session", "--timeout", "60", "--dest", "org.freedesktop.portal.Desktop",
                  "--object-path", "/org/freedesktop/portal/desktop", "--method",
                  "org.freedesktop.portal.Settings.Read", "org.freedesktop.appearance", "color-scheme"},
                 o);
    ASSERT_EQ(read.wait(90s), 0) << readFile(desk.path("gdbus.err"));
    ASSERT_NE(readFile(desk.path("gdbus.out")).find("uint32"), std::string::npos)
        << readFile(desk.path("gdbus.out"));
  }
  ~Window() override {
    if (commands >= 0) ::close(commands);
  }

  TestDesktop desk;
  TestWebApp web;
  std::optional<Process> host;
  int commands = -1;
};

}  // namespace wv::test
