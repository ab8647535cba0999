// The tray against real peers: lxqt-panel's StatusNotifier host under Xvfb,
// and libdbusmenu-glib's menu client.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/tray/tray.h"
#include "tests/support/buspeer.h"
#include "tests/support/desktop.h"

namespace wv::test {
namespace {

using namespace std::chrono_literals;

// The artwork's disc colour, as the panel paints it.
constexpr int kTeal[3] = {22, 110, 99};

// A count of 0 means that no matching pixel was found or no screenshot could be read; x and y are
// then 0 as well.
struct Spot {
  int count = 0;
  int x = 0, y = 0;  // centre of the coloured area
};

// Where the screen shows the icon's teal, from a screenshot of the root window.
Spot findIcon(const std::string& display, const std::string& dir) {
  const std::string shot = dir + "/screen.ppm";
  // ImageMagick's import grabs the whole root window, so pixel positions in the file are screen
  // positions that can be clicked later.
  Process import({"import", "-display", display, "-window", "root", "-depth", "8", "ppm:" + shot});
  if (import.wait(20s) != 0) return {};
  std::ifstream in(shot, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // One whitespace byte separates the header from the pixels. The >> operator leaves it unread,
  // and without this step each colour channel would be shifted by one.
  in.get();
  // A maximum of 255 means one byte per channel, which the buffer size and the indexing below rely
  // on.
  if (magic != "P6" || max != 255) return {};
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  Spot s;
  long sx = 0, sy = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding, three bytes a pixel: in a picture 1280 wide, x=2,
      // y=1 starts at byte (1280 + 2) * 3 = 3846.
      const unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      // The tolerance lets slightly altered shades through: red 11 to 33, green 99 to 121 and blue
      // 88 to 110 count as teal.
      if (std::abs(p[0] - kTeal[0]) < 12 && std::abs(p[1] - kTeal[1]) < 12 &&
          std::abs(p[2] - kTeal[2]) < 12) {
        ++s.count;
        sx += x;
        sy += y;
      }
    }
  // The centre is the mean position of the matching pixels; the check keeps an empty result from
  // dividing by zero.
  if (s.count) {
    s.x = static_cast<int>(sx / s.count);
    s.y = static_cast<int>(sy / s.count);
  }
  return s;
}

class PanelTest : public ::testing::Test {
 protected:
  // The tray runs inside this test process, so its surroundings are set through the process's own
  // environment, before anything is started. The panel's configuration names the status notifier
  // as its one plugin, which keeps other icons off the screen.
  void SetUp() override {
    std::filesystem::create_directories(tmp / "config/lxqt");
    std::filesystem::create_directories(tmp / "home");
    std::filesystem::create_directories(tmp / "run");
    std::filesystem::permissions(tmp / "run", std::filesystem::perms::owner_all);
    writeFile(tmp / "config/lxqt/panel.conf",
              "[panel1]\nplugins=statusnotifier\n\n[statusnotifier]\ntype=statusnotifier\n");
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    setenv("HOME", (tmp / "home").c_str(), 1);
    // No hub here: the status line reads "not running", which is all right.
    setenv("WRENVALE_STATE", (tmp / "state").c_str(), 1);
  }
  // Ends the tray while the bus, the screen and the counters its callbacks use still exist.
  void TearDown() override { running.reset(); }

  void startPanel() {
    Process::Options opts;
    opts.stdoutFile = opts.stderrFile = tmp / "panel.log";
    panel.emplace(std::vector<std::string>{"lxqt-panel"}, opts);
    // Returns once a tray host is known on the bus, so that a tray started next has somewhere to
    // register.
    ASSERT_TRUE(waitFor([] { return app::trayAvailable(); }, 20s)) << readFile(tmp / "panel.log");
  }

  void startTray() {
    running = tray::startTrayEvery([this](const std::string&) { ++shown; }, [this] { ++quits; },
                                   [] { return "https://app.example.test"; }, [] { return false; }, 1s);
  }

  // Hands back the last screenshot's result even at the limit, so callers have to check the count
  // themselves. More than 20 pixels are asked for, so a few stray teal ones do not pass for the
  // icon.
  Spot waitForIcon() {
    Spot s;
    waitFor([&] { return (s = findIcon(x.display(), tmp.path())).count > 20; }, 20s);
    return s;
  }

  TempDir tmp;
  Xvfb x;
  SessionBus bus;
  std::optional<Process> panel;
  std::atomic<int> shown{0}, quits{0};
  app::TrayPtr running;
};

TEST_F(PanelTest, PanelShowsTheIconActivatesAndTakesItBackAfterARestart) {
  startPanel();
  startTray();
  Spot icon = waitForIcon();
  ASSERT_GT(icon.count, 20) << "no icon in the panel; " << readFile(tmp / "panel.log");

  // The centre found in the screenshot is used directly, as xdotool also counts from the root
  // window's corner.
  Process click({"xdotool", "mousemove", std::to_string(icon.x), std::to_string(icon.y), "click", "1"});
  ASSERT_EQ(click.wait(10s), 0);
  EXPECT_TRUE(waitFor([&] { return shown >= 1; })) << "a click on the icon brings the window";

  // The panel has to be gone from the bus as well as ended before the screen is searched;
  // otherwise the later wait for a host could be met by the old one.
  panel->signal(SIGTERM);
  ASSERT_TRUE(panel->wait(10s).has_value());
  ASSERT_TRUE(waitFor([] { return !app::trayAvailable(); }));
  EXPECT_EQ(findIcon(x.display(), tmp.path()).count, 0);

  // The tray object is still the first one, so an icon that shows up now was registered again by
  // the running tray.
  startPanel();
  EXPECT_GT(waitForIcon().count, 20) << "the icon came back with the new panel";
}

TEST_F(PanelTest, DbusmenuClientReadsTheMenuAndCloses) {
  // libdbusmenu reads the menu whether or not a host shows it; a stand-in
  // watcher gives the item a registration to learn its name from.
  FakeWatcher watcher(bus.address());
  startTray();
  ASSERT_TRUE(watcher.waitForRegistrations(1));

  const std::string out = tmp / "client.out";
  Process::Options opts;
  opts.stdoutFile = out;
  opts.stderrFile = tmp / "client.err";
  // The client is told the item's bus name, the menu's path and the label of the entry to choose.
  // Its exit status covers the reading, while the quit counter shows that the choice reached the
  // tray.
  Process client({"/usr/bin/python3", WV_TRAY_MENU_CLIENT, watcher.registrations().front(), "/MenuBar",
                  "Close Wrenvale Desktop"},
                 opts);
  ASSERT_EQ(client.wait(30s), 0) << readFile(tmp / "client.err");
  EXPECT_TRUE(waitFor([&] { return quits == 1; }));
  // A row reads type, label, enabled, visible. The status line is thus shown but disabled (0|1),
  // and the help entry is enabled but hidden (1|0).
  EXPECT_EQ(readFile(out),
            "standard|Open Wrenvale|1|1\n"
            "standard|Open in your browser|1|1\n"
            "separator||0|1\n"
            "standard|Wrenvale: not running or not linked|0|1\n"
            "standard|Wrenvale hub isn't running — help…|1|0\n"
            "separator||0|1\n"
            "standard|Close Wrenvale Desktop|1|1\n");
}

}  // namespace
}  // namespace wv::test
