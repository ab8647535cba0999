// The app page kept, under a real X server with the real WebKitGTK: away
// from the app a bar says so and its button returns; an app page opened as
// a new window loads in the one window, and the person can go back; a file
// dragged onto the page leaves the page where it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// The page says when a drag comes over it, and answers each change of its
// fragment with a mark it drew at its load.
constexpr const char* kDropTarget = R"HTML(<p>Nothing here takes files.</p><script>
var mark = Math.random();
document.addEventListener("dragenter", function () { report("drag", {}); }, true);
addEventListener("hashchange", function () { report("still", {mark: mark}); });
</script>)HTML";

TEST_F(Away, AFileDroppedOnThePageLeavesThePageAsItWas) {
  web.page("/", kDropTarget);
  writeFile(desk.path("upload-me.txt"), "a file of the user's\n");
  start({});
  ASSERT_TRUE(web.next("load")) << log();
  send("navigate " + web.origin() + "/#before");
  auto before = web.next("still");
  ASSERT_TRUE(before) << log();

  // A real drag from another program's window below the app's (which is
  // 1200x800 at the top left), let go over an empty part of the page.
  Process source({buildPath("tests/dragsource"), "100", "880", desk.path("upload-me.txt")}, [&] {
    auto o = desk.options(desk.path("source.err"));
    o.stdoutFile = desk.path("source.out");
    return o;
  }());
  ASSERT_TRUE(waitFor([&] { return !visibleWindows(desk.display(), "drag source").empty(); }, 20s))
      << readFile(desk.path("source.err"));
  window();
  const auto ends = [&] {
    const std::string out = readFile(desk.path("source.out"));
    std::size_t n = 0;
    for (auto at = out.find("ended"); at != std::string::npos; at = out.find("ended", at + 1)) ++n;
    return n;
  };
  const auto refused = [&] { return log().find("rather than show a file") != std::string::npos; };
  // Pressed on the source and moved in small steps with pauses, as a hand
  // moves: GTK starts a drag only past its threshold, and the view follows
  // the pointer's motion. Let go only once the page saw the drag come, after
  // a moment's hover, as a hand gives. WebKitGTK under Xvfb now and then
  // loses the first drop after the page came (it takes the next one, with
  // no new dragenter): another try then, as the person would.
  for (int attempt = 0; attempt < 3 && !refused(); ++attempt) {
    while (web.next("drag", 0ms)) {
    }
    const std::size_t endedBefore = ends();
    std::vector<std::string> moves{"xdotool", "mousemove", "--sync", "150", "920", "mousedown", "1"};
    for (int i = 1; i <= 12; ++i)
      for (const std::string& step : {std::string("sleep"), std::string("0.1"), std::string("mousemove"),
                                      std::to_string(150 + i * 40), std::to_string(920 - i * 50)})
        moves.push_back(step);
    Process drag(moves, desk.options());
    ASSERT_EQ(drag.wait(30s), 0);
    // The page's word that the drag came, or none when it went on from the
    // lost drop.
    web.next("drag", 10s);
    std::vector<std::string> hover{"xdotool"};
    for (int i = 0; i < 6; ++i)
      for (const char* step : {"mousemove_relative", "3", "3", "sleep", "0.3"}) hover.push_back(step);
    hover.push_back("mouseup");
    hover.push_back("1");
    Process drop(hover, desk.options());
    ASSERT_EQ(drop.wait(30s), 0);
    // A drag that started has ended before the next one.
    waitFor([&] { return ends() > endedBefore; }, 20s);
    waitFor(refused, 10s);
  }
  EXPECT_TRUE(refused()) << "the window was asked to show the file\n" << log();

  // The page is the one that was there: same address, its mark, no new load.
  send("navigate " + web.origin() + "/#after");
  auto after = web.next("still");
  ASSERT_TRUE(after) << log();
  EXPECT_EQ((*after)["href"], web.origin() + "/#after");
  EXPECT_EQ((*after)["mark"], (*before)["mark"]);
  EXPECT_FALSE(web.next("load", 0ms));
}

}  // namespace
}  // namespace wv::test
