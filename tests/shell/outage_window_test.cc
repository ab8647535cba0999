// The app's server down, under a real X server with the real WebKitGTK: the
// window's own page in place of WebKit's bare error, its Retry, and the app
// back by itself once its server answers, with no loop of loads between.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/shell/window_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

class Outage : public Window {
 protected:
  std::size_t logged(const std::string& line) {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  bool waitLogged(const std::string& line, std::size_t times, std::chrono::milliseconds limit) {
    return waitFor([&] { return logged(line) >= times; }, limit);
  }
  void press(const std::string& keys) {
    Process key({"xdotool", "key", "--clearmodifiers", keys}, desk.options());
    ASSERT_EQ(key.wait(10s), 0);
  }

  // The colour in the page's bottom left corner, which only the page's
  // background covers, and how many pixels are as bright as text on dark.
  std::uint32_t corner() {
    Pixels p = windowPixels(desk.display(), window());
    return p.rgb.empty() ? 0xff000000 : p.rgb[std::size_t(p.height - 10) * std::size_t(p.width) + 10];
  }
  std::size_t brightPixels() {
    Pixels p = windowPixels(desk.display(), window());
    return std::size_t(std::count_if(p.rgb.begin(), p.rgb.end(), [](std::uint32_t c) {
      return (c >> 16 & 0xff) > 0xc0 && (c >> 8 & 0xff) > 0xc0 && (c & 0xff) > 0xc0;
    }));
  }

  const std::string shown = " the app doesn't answer";
  const std::string loading = " loading the app again";
};

// A page says whether it can reach the window's own page's buttons.
constexpr const char* kChannelCheck = R"HTML(<script>
report("channel", {outage: !!(window.webkit && webkit.messageHandlers && webkit.messageHandlers.wrenvaleOutage)});
</script>)HTML";

TEST_F(Outage, StartedWhileDownThenDownAgainTheAppComesBackByItself) {
  web.page("/", kChannelCheck);
  web.page("/later", kChannelCheck);
  web.stop();
  start({});
  ASSERT_TRUE(waitLogged(shown, 1, 20s)) << log();
  // Down for a while: the checks back off and find no server, so nothing loads.
  std::this_thread::sleep_for(20s);
  EXPECT_EQ(logged(loading), 0u) << log();
  web.restart();
  auto back = web.next("load", 30s);
  ASSERT_TRUE(back) << log();
  EXPECT_EQ((*back)["href"], web.origin() + "/");
  EXPECT_EQ(logged(loading), 1u) << log();
  // The buttons' channel went with the window's own page.
  auto channel = web.next("channel", 5s);
  ASSERT_TRUE(channel);
  EXPECT_EQ((*channel)["outage"], false);

  // Down again while the window shows the app, and a load that fails then.
  web.stop();
  send("navigate " + web.origin() + "/later");
  ASSERT_TRUE(waitLogged(shown, 2, 20s)) << log();
  // Retry on the window's own page: the one button, from the keyboard. A
  // click that comes before the page takes input is lost on a loaded
  // machine, so the keys go again until Retry is heard.
  bool retried = false;
  for (int i = 0; i < 3 && !retried; ++i) {
    clickIn(desk.display(), window(), 5, 5);
    press("Tab");
    press("Return");
    retried = waitLogged(loading, 2, 7s);
  }
  EXPECT_TRUE(retried) << "Retry loads at once\n" << log();
  web.restart();
  back = web.next("load", 30s);
  ASSERT_TRUE(back) << log();
  EXPECT_EQ((*back)["href"], web.origin() + "/later");
}

// The window's own page in the desktop's dark look, and light again as soon
// as the desktop says so.
TEST_F(Outage, ItsPageTakesTheDesktopsDarkLook) {
  web.page("/", "");
  web.stop();
  chooseScheme("prefer-dark");
  runGtkPortal();
  start({});
  ASSERT_TRUE(waitLogged(shown, 1, 20s)) << log();
  EXPECT_TRUE(waitFor([&] { return corner() == 0x1e1e1e; }, 20s)) << std::hex << corner();
  // Its text light on the dark ground.
  EXPECT_GT(brightPixels(), 200u);
  chooseScheme("prefer-light");
  EXPECT_TRUE(waitFor([&] { return corner() == 0xffffff; }, 20s)) << std::hex << corner();
}

}  // namespace
}  // namespace wv::test
