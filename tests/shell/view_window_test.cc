// What a user expects of the window beside a browser, under a real X server
// with the real WebKitGTK: its icon in the taskbar, misspelled words marked in
// the user's language, light or dark as the desktop's portal says, and zoom
// kept across starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/shell/window_fixture.h"

// Launch values are written as designated initialisers naming only what a test sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Taskbars and switchers on X11 show the icon the window carries; no icon
// theme need have it: the program carries its own pixels.
TEST_F(Window, CarriesItsIconLargeAndSmall) {
  start({});
  const unsigned id = window();
  std::vector<std::pair<int, int>> sizes;
  EXPECT_TRUE(waitFor([&] { return !(sizes = iconSizes(desk.display(), id)).empty(); }, 20s)) << log();
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{192, 192}, {48, 48}}));
}

// The locale a test runs the window in: only LANG, as a desktop session sets it.
Launch inLocale(const std::string& lang) {
  return {.env = {{"LANG", lang}}, .unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}};
}

// A large plain text area that reports what was typed into it.
constexpr const char* kTypingPage = R"HTML(
<style>body{margin:0;background:#fff}
textarea{position:absolute;left:0;top:0;width:900px;height:300px;border:0;outline:0;resize:none;
font:32px sans-serif;color:#000;background:#fff;caret-color:transparent}</style>
<textarea id="t" spellcheck="true"></textarea>
<script>document.getElementById("t").addEventListener("input", function (e) {
  report("input", {value: e.target.value});
});</script>)HTML";

constexpr const char* kMisspelled = "Thiss sentense hass sevral speling misteaks ";

class SpellingWindow : public Window {
 protected:
  // Types the misspelled words into the page's text area, as a user would.
  void typeWords() {
    web.page("/", kTypingPage);
    ASSERT_TRUE(web.next("load")) << log();
    clickIn(desk.display(), window(), 100, 50);
    Process type({"xdotool", "type", "--delay", "30", kMisspelled}, desk.options());
    ASSERT_EQ(type.wait(60s), 0);
    ASSERT_TRUE(waitFor(
        [&] {
          auto all = web.all();
          return std::any_of(all.begin(), all.end(),
                             [](const auto& r) { return r["kind"] == "input" && r["value"] == kMisspelled; });
        },
        30s))
        << "the words did not reach the page";
  }
  // Pixels of WebKit's red spelling marks in the window.
  std::size_t markPixels() {
    Pixels p = windowPixels(desk.display(), window());
    return std::size_t(std::count_if(p.rgb.begin(), p.rgb.end(), [](std::uint32_t c) {
      const unsigned r = c >> 16, g = (c >> 8) & 0xff, b = c & 0xff;
      return r >= 160 && g <= 100 && b <= 100;
    }));
  }
};

TEST_F(SpellingWindow, MisspelledWordsAreMarkedInTheUsersLanguage) {
  start(inLocale("en_US.UTF-8"));
  typeWords();
  std::size_t marks = 0;
  EXPECT_TRUE(waitFor([&] { return (marks = markPixels()) >= 50; }, 30s)) << marks << " red pixels\n"
                                                                          << log();
  EXPECT_EQ(log().find("no spell-checking dictionary"), std::string::npos) << log();
}

TEST_F(SpellingWindow, ALanguageWithoutDictionaryMarksNothingAndSaysSo) {
  start(inLocale("sw_KE.UTF-8"));
  typeWords();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(markPixels(), 0u);
  EXPECT_NE(log().find(" no spell-checking dictionary for the user's languages (sw_KE, sw): words "
                       "are not checked"),
            std::string::npos)
      << log();
}

// The page reports prefers-color-scheme at once and on every change.
constexpr const char* kSchemePage = R"HTML(<script>
var dark = matchMedia("(prefers-color-scheme: dark)");
report("scheme", {dark: dark.matches});
dark.addEventListener("change", function () { report("scheme", {dark: dark.matches}); });
</script>)HTML";

class SchemeWindow : public Window {
 protected:
  void SetUp() override { web.page("/", kSchemePage); }
  // The page's next report, within a generous limit; how long it took goes
  // to the test's output.
  bool nextDark(const char* what) {
    const auto begin = Clock::now();
    auto r = web.next("scheme", 20s);
    EXPECT_TRUE(r) << what << "\n" << log();
    std::cout << what << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count()
              << " ms\n";
    return r && (*r)["dark"] == true;
  }
};

TEST_F(SchemeWindow, ThePageFollowsTheDesktopAtLoadAndLive) {
  chooseScheme("prefer-dark");
  runGtkPortal();
  start({});
  EXPECT_TRUE(nextDark("at load"));
  chooseScheme("prefer-light");
  EXPECT_FALSE(nextDark("to light"));
  chooseScheme("prefer-dark");
  EXPECT_TRUE(nextDark("to dark"));
  // No preference: GTK's own choice, which is light here.
  chooseScheme("default");
  EXPECT_FALSE(nextDark("to no preference"));
}

TEST_F(SchemeWindow, WithoutThePortalNothingChanges) {
  // The desktop's own portal knows no back end here, so it has no settings.
  chooseScheme("prefer-dark");
  start({});
  EXPECT_FALSE(nextDark("at load"));
  chooseScheme("prefer-light");
  chooseScheme("prefer-dark");
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(web.next("scheme", 0ms));
}

// The page reports its zoom whenever it changes. WebKitGTK leaves
// devicePixelRatio and visualViewport.scale at 1 under page zoom; what the
// page sees is its width in CSS pixels shrinking as the zoom grows, so the
// zoom is the window's width over the page's.
constexpr const char* kZoomPage = R"HTML(<script>
var last = 0;
function tick() {
  // Before the window has its size both widths can read 0.
  if (!outerWidth || !innerWidth) return;
  var zoom = outerWidth / innerWidth;
  if (zoom === last) return;
  last = zoom;
  report("zoom", {zoom: zoom});
}
tick();
setInterval(tick, 50);
</script>)HTML";

class ZoomWindow : public Window {
 protected:
  void SetUp() override { web.page("/", kZoomPage); }
  std::string settings() const { return desk.path("config/wrenvale-app/settings.ini"); }
  double zoom() {
    auto r = web.next("zoom", 20s);
    EXPECT_TRUE(r) << log();
    return r ? (*r)["zoom"].get<double>() : -1;
  }
  void press(const std::string& keys) {
    Process key({"xdotool", "key", "--clearmodifiers", keys}, desk.options());
    ASSERT_EQ(key.wait(10s), 0);
  }
  void wheel(int button) {
    Process w({"xdotool", "keydown", "ctrl", "click", std::to_string(button), "keyup", "ctrl"},
              desk.options());
    ASSERT_EQ(w.wait(10s), 0);
  }
  void focus() { clickIn(desk.display(), window(), 300, 300); }
  void restart() {
    send("quit");
    ASSERT_TRUE(host->wait(30s)) << log();
    host.reset();
    ::close(commands);
    start({});
  }
};

TEST_F(ZoomWindow, KeysAndWheelStepTheZoomAndItSurvivesARestart) {
  start({});
  EXPECT_NEAR(zoom(), 1.0, 0.01);
  focus();
  struct Step {
    const char* keys;  // or a wheel button
    int button;
    double zoom;
  } steps[] = {
      {"ctrl+plus", 0, 1.1},
      {"ctrl+plus", 0, 1.25},
      {"ctrl+minus", 0, 1.1},
      {"ctrl+0", 0, 1.0},
      {"ctrl+equal", 0, 1.1},
      {"ctrl+KP_Add", 0, 1.25},
      {"ctrl+KP_Subtract", 0, 1.1},
      {"ctrl+minus", 0, 1.0},
      {"ctrl+minus", 0, 0.9},
      {nullptr, 4, 1.0},
      {nullptr, 4, 1.1},
      {nullptr, 5, 1.0},
      {nullptr, 4, 1.1},
      {"ctrl+plus", 0, 1.25},
  };
  for (const auto& s : steps) {
    if (s.keys)
      press(s.keys);
    else
      wheel(s.button);
    EXPECT_NEAR(zoom(), s.zoom, 0.01) << (s.keys ? s.keys : "wheel " + std::to_string(s.button));
  }
  EXPECT_NE(readFile(settings()).find("zoom=1.25"), std::string::npos) << readFile(settings());
  restart();
  EXPECT_NEAR(zoom(), 1.25, 0.01) << "the level comes back at the next start";
}

TEST_F(ZoomWindow, ADamagedSettingsFileReadsAsNoneAndIsWrittenAnew) {
  std::filesystem::create_directories(desk.path("config/wrenvale-app"));
  writeFile(settings(), "[window]\nzoom=huge\n");
  start({});
  EXPECT_NEAR(zoom(), 1.0, 0.01);
  EXPECT_NE(log().find(" ignoring the settings file " + settings() + ", which is damaged"), std::string::npos)
      << log();
  focus();
  press("ctrl+minus");
  EXPECT_NEAR(zoom(), 0.9, 0.01);
  EXPECT_NE(readFile(settings()).find("zoom=0.9"), std::string::npos) << readFile(settings());
}

TEST_F(ZoomWindow, AFifoAtTheSettingsFileNeitherHoldsTheWindowNorTheStop) {
  std::filesystem::create_directories(desk.path("config/wrenvale-app"));
  ASSERT_EQ(::mkfifo(settings().c_str(), 0600), 0);
  start({});
  EXPECT_NEAR(zoom(), 1.0, 0.01);
  EXPECT_NE(log().find(" ignoring the settings file " + settings() + ", which is not a regular file"),
            std::string::npos)
      << log();
  host->signal(SIGTERM);
  EXPECT_TRUE(host->wait(20s)) << log();
}

TEST_F(ZoomWindow, ALinkedSettingsFileIsReadAndWrittenThroughTheLink) {
  std::filesystem::create_directories(desk.path("config/wrenvale-app"));
  std::filesystem::create_directories(desk.path("dotfiles"));
  const std::string target = desk.path("dotfiles/wrenvale.ini");
  writeFile(target, "# kept in the user's dotfiles\n[window]\nzoom=1.25\n");
  ASSERT_EQ(::symlink("../../dotfiles/wrenvale.ini", settings().c_str()), 0);
  start({});
  EXPECT_NEAR(zoom(), 1.25, 0.01);
  focus();
  press("ctrl+plus");
  EXPECT_NEAR(zoom(), 1.5, 0.01);
  EXPECT_TRUE(std::filesystem::is_symlink(settings()));
  EXPECT_NE(readFile(target).find("zoom=1.5"), std::string::npos) << readFile(target);
}

}  // namespace
}  // namespace wv::test
