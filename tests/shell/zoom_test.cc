/*
 * Checks the zoom rules with tables of plain values: which key presses zoom, how a level moves
 * along the steps, how wheel motion becomes whole steps and how the setting's text is read. The
 * settings file tests then use links, a FIFO and a directory in a temporary directory to check
 * where a write would go and what may be read. No window is opened. The tests share no state, but
 * inside the wheel and reading tests one variable carries over from call to call, so the order of
 * their lines matters.
 */
#include "app/shell/zoom.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/desktop.h"

namespace wv::shell {
namespace {

// Control must be held and Alt must not, while Shift and Num Lock change nothing. Comparing the
// whole state with Control alone would therefore lose the keypad's plus whenever Num Lock is on.
TEST(ZoomKey, ControlWithPlusMinusAndZero) {
  const unsigned ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_MOD1_MASK;
  struct Case {
    unsigned state, keyval;
    ZoomKey key;
  } cases[] = {
      {ctrl, GDK_KEY_plus, ZoomKey::kIn},
      {ctrl | shift, GDK_KEY_plus, ZoomKey::kIn},  // plus is shifted on many layouts
      {ctrl, GDK_KEY_equal, ZoomKey::kIn},
      {ctrl, GDK_KEY_KP_Add, ZoomKey::kIn},
      {ctrl | GDK_MOD2_MASK, GDK_KEY_KP_Add, ZoomKey::kIn},  // Num Lock on
      {ctrl, GDK_KEY_minus, ZoomKey::kOut},
      {ctrl, GDK_KEY_KP_Subtract, ZoomKey::kOut},
      {ctrl, GDK_KEY_0, ZoomKey::kReset},
      {ctrl, GDK_KEY_KP_0, ZoomKey::kReset},
      {0, GDK_KEY_plus, ZoomKey::kNone},
      {shift, GDK_KEY_plus, ZoomKey::kNone},
      {ctrl | alt, GDK_KEY_plus, ZoomKey::kNone},
      {ctrl | alt, GDK_KEY_0, ZoomKey::kNone},
      {ctrl, GDK_KEY_v, ZoomKey::kNone},  // the paste key stays the paste's
      {ctrl, GDK_KEY_1, ZoomKey::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(zoomKey(c.state, c.keyval), c.key) << c.state << " " << c.keyval;
}

// A level between two steps moves to the next listed one: 1.2 goes up to 1.25 or down to 1.1. Two
// thirds lies just below 0.67, so an exact comparison would step up to 0.67 instead of 0.8.
TEST(ZoomStepped, BrowserStepsStoppingAtTheEnds) {
  struct Case {
    double level;
    int steps;
    double want;
  } cases[] = {
      {1.0, 1, 1.1},   {1.1, 1, 1.25}, {1.0, -1, 0.9},    {0.9, -1, 0.8}, {0.8, -1, 0.67},
      {0.67, -1, 0.5}, {1.0, 3, 1.5},  {1.0, -3, 0.67},   {3.0, 1, 3.0},  {0.3, -1, 0.3},
      {2.5, 5, 3.0},   {0.5, -9, 0.3}, {1.0, 0, 1.0},     {1.2, 1, 1.25}, {1.2, -1, 1.1},
      {0.1, 1, 0.3},   {4.0, -1, 3.0}, {2.0 / 3, 1, 0.8},  // two thirds is the 67 % step
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(zoomStepped(c.level, c.steps), c.want) << c.level << " by " << c.steps;
}

TEST(WheelSteps, WholeStepsWithFractionsKept) {
  // Carries the unused fraction between calls, with the sign of the steps and so opposite to the
  // motion: three times -0.4 makes 1.2, which gives one step and leaves 0.2.
  double pending = 0;
  EXPECT_EQ(wheelSteps(pending, -1.0), 1);  // a wheel notch away from the user
  EXPECT_EQ(wheelSteps(pending, 1.0), -1);
  EXPECT_EQ(wheelSteps(pending, 2.0), -2);
  // A touchpad's small motions add up to one step, and turning back undoes it.
  EXPECT_EQ(wheelSteps(pending, -0.4), 0);
  EXPECT_EQ(wheelSteps(pending, -0.4), 0);
  EXPECT_EQ(wheelSteps(pending, -0.4), 1);
  EXPECT_NEAR(pending, 0.2, 1e-9);
  EXPECT_EQ(wheelSteps(pending, 0.3), 0);
  EXPECT_NEAR(pending, -0.1, 1e-9);
}

// A missing group or key means the default, while a value that is there but unusable gives
// nothing. 3.5 is refused, not lowered to 3.0 as stepping would do.
TEST(ZoomSetting, RoundTripsAndDamagedFilesReadAsNone) {
  for (double level : kZoomLevels) EXPECT_EQ(parseZoomSetting(formatZoomSetting(level)), level) << level;
  struct Case {
    const char* text;
    std::optional<double> level;
  } cases[] = {
      {"", kZoomDefault},
      {"[window]\n", kZoomDefault},
      {"# note\n[other]\nx=1\n", kZoomDefault},
      {"[window]\nzoom=1.25\n", 1.25},
      {"[window]\nzoom = 2\n", 2.0},
      {"[window]\nzoom=abc\n", std::nullopt},
      {"[window]\nzoom=\n", std::nullopt},
      {"[window]\nzoom=0\n", std::nullopt},
      {"[window]\nzoom=3.5\n", std::nullopt},
      {"[window]\nzoom=nan\n", std::nullopt},
      {"[window]\nzoom=-1\n", std::nullopt},
      {"zoom=1.5\n", std::nullopt},  // no group: not a key file
      {"[window\nzoom=1.5\n", std::nullopt},
      {"\x89PNG\r\n\x1a\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseZoomSetting(c.text), c.level) << c.text;
}

TEST(SettingsFile, LinksAreFollowedToTheirTarget) {
  struct Case {
    const char *link, *target, *want;
  } cases[] = {
      {"/home/u/.config/app/settings.ini", "/dots/settings.ini", "/dots/settings.ini"},
      {"/home/u/.config/app/settings.ini", "../../dots/s.ini", "/home/u/.config/app/../../dots/s.ini"},
      {"/home/u/.config/app/settings.ini", "s.ini", "/home/u/.config/app/s.ini"},
      {"settings.ini", "s.ini", "./s.ini"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(linkTargetPath(c.link, c.target), c.want) << c.link << " -> " << c.target;

  test::TempDir dir;
  const std::string file = dir / "settings.ini";
  // A chain of two links, relative then absolute, ends at the real file.
  ASSERT_EQ(::symlink("middle", file.c_str()), 0);
  // Nothing creates real.ini, so the path has to come from the links alone; a lookup that needs an
  // existing file would fail here.
  ASSERT_EQ(::symlink((dir / "real.ini").c_str(), (dir / "middle").c_str()), 0);
  EXPECT_EQ(settingsWritePath(file), dir / "real.ini");
  // A loop is no target: the file itself is written.
  const std::string looped = dir / "loop.ini";
  ASSERT_EQ(::symlink("loop.ini", looped.c_str()), 0);
  EXPECT_EQ(settingsWritePath(looped), looped);
  EXPECT_EQ(settingsWritePath(dir / "plain.ini"), dir / "plain.ini");
}

TEST(SettingsFile, OnlyARegularFileIsReadAndAFifoNeverWaits) {
  test::TempDir dir;
  bool notRegular = false;
  EXPECT_EQ(readSettingsText(dir / "missing", &notRegular), std::nullopt);
  EXPECT_FALSE(notRegular);
  test::writeFile(dir / "settings.ini", "[window]\nzoom=1.5\n");
  EXPECT_EQ(readSettingsText(dir / "settings.ini", &notRegular), "[window]\nzoom=1.5\n");
  EXPECT_FALSE(notRegular);
  // No writer ever comes: a blocking open would never return.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(readSettingsText(dir / "fifo", &notRegular), std::nullopt);
  EXPECT_TRUE(notRegular);
  // Cleared so that the FIFO's result cannot pass for the directory's.
  notRegular = false;
  EXPECT_EQ(readSettingsText(dir.path(), &notRegular), std::nullopt);
  EXPECT_TRUE(notRegular);
}

}  // namespace
}  // namespace wv::shell
