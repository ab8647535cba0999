// The app's server down, under a real X server with the real WebKitGTK: the
// window's own page in place of WebKit's bare error, its Retry, and the app
// back by itself once its server answers, with no loop of loads between.
#include <gtest/gtest.h>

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

  const std::string shown = "wrenvale-app: the app doesn't answer";
  const std::string loading = "wrenvale-app: loading the app again";
};

TEST_F(Outage, StartedWhileDownThenDownAgainTheAppComesBackByItself) {
  web.page("/", "");
  web.page("/later", "");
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

}  // namespace
}  // namespace wv::test
