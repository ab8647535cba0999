// The app page kept, under a real X server with the real WebKitGTK: away
// from the app a bar says so and its button returns; an app page opened as
// a new window loads in the one window, and the person can go back.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/shell/window_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

// Every page says when it shows, and again when its room changes, how much
// room it has; the app's
// start page moves on as its fragment says.
constexpr const char* kShowing = R"HTML(<script>
function size() { report("shown", {height: innerHeight, width: innerWidth}); }
addEventListener("pageshow", size);
addEventListener("resize", size);
addEventListener("hashchange", function () {
  if (location.hash === "#away") location.href = AWAY;
  if (location.hash === "#open") window.open("/opened");
});
</script>)HTML";

class Away : public Window {
 protected:
  // The first report of `url` whose height `fits`.
  std::optional<nlohmann::json> shownAt(const std::string& url, const std::function<bool(int)>& fits = {}) {
    for (;;) {
      auto r = web.next("shown", 20s);
      if (!r || ((*r)["href"] == url && (!fits || fits((*r)["height"])))) return r;
    }
  }
  void press(const std::string& keys) {
    Process key({"xdotool", "key", "--clearmodifiers", keys}, desk.options());
    ASSERT_EQ(key.wait(10s), 0);
  }
};

TEST_F(Away, ABarShowsAwayFromTheAppAndItsButtonReturns) {
  const std::string page = "<script>var AWAY = '" + web.otherOrigin() + "/away';</script>" + kShowing;
  web.page("/", page);
  web.page("/opened", page);
  web.page("/away", page);
  start({});
  auto app = shownAt(web.origin() + "/");
  ASSERT_TRUE(app) << log();
  const int full = (*app)["height"], width = (*app)["width"];

  send("navigate " + web.origin() + "/#away");
  auto away = shownAt(web.otherOrigin() + "/away", [&](int h) { return h < full; });
  ASSERT_TRUE(away) << "the bar takes room above the page\n" << log();
  const int bar = full - (*away)["height"].get<int>();
  // Its one button sits at its end.
  clickIn(desk.display(), window(), width - 70, bar / 2);
  EXPECT_TRUE(shownAt(web.origin() + "/#away", [&](int h) { return h == full; }))
      << "the bar's button goes back to the app, and the bar goes\n"
      << log();

  send("navigate " + web.origin() + "/#open");
  auto opened = shownAt(web.origin() + "/opened");
  ASSERT_TRUE(opened) << log();
  EXPECT_EQ((*opened)["height"], full) << "an app page shows no bar";
  EXPECT_EQ(windows().size(), 1u);
  clickIn(desk.display(), window(), 5, 5);
  press("alt+Left");
  EXPECT_TRUE(shownAt(web.origin() + "/#open")) << "the person goes back to where the app was\n" << log();
}

}  // namespace
}  // namespace wv::test
