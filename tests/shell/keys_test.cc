// Which key presses are the window's everyday keys, which of them a page may
// keep, and what the find bar says.
#include "app/shell/keys.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "app/shell/findbar.h"

namespace wv::shell {
namespace {

// Checks plain functions on values alone, with no window opened. A key state or a mouse button
// goes in and a WindowKey comes out, beforePage then sorts those results into two groups, and two
// find bar helpers give the match text and the next position. The tests share no state, so their
// order is free.
TEST(WindowKeys, Table) {
  constexpr unsigned kCtrl = GDK_CONTROL_MASK, kShift = GDK_SHIFT_MASK, kAlt = GDK_MOD1_MASK;
  constexpr unsigned kLocks = GDK_LOCK_MASK | GDK_MOD2_MASK;  // Caps and Num Lock
  // Caps Lock makes Ctrl+z arrive as Z, so the letter's case proves nothing and the Shift bit
  // alone tells redo from undo: Ctrl and the locks with Z must undo, Ctrl+Shift+Z must redo.
  struct Case {
    unsigned state, key;
    WindowKey want;
  } cases[] = {
      {kCtrl, GDK_KEY_z, WindowKey::kUndo},
      {kCtrl | kLocks, GDK_KEY_Z, WindowKey::kUndo},
      {kCtrl | kShift, GDK_KEY_Z, WindowKey::kRedo},
      {kCtrl, GDK_KEY_y, WindowKey::kRedo},
      {kCtrl | kShift, GDK_KEY_Y, WindowKey::kNone},
      {kCtrl, GDK_KEY_f, WindowKey::kFind},
      {kCtrl, GDK_KEY_p, WindowKey::kPrint},
      {kCtrl, GDK_KEY_r, WindowKey::kReload},
      {0, GDK_KEY_F5, WindowKey::kReload},
      {kAlt, GDK_KEY_Left, WindowKey::kBack},
      {kAlt, GDK_KEY_Right, WindowKey::kForward},
      {0, GDK_KEY_Back, WindowKey::kBack},
      {0, GDK_KEY_Forward, WindowKey::kForward},
      {kCtrl, GDK_KEY_w, WindowKey::kHide},
      {kCtrl, GDK_KEY_q, WindowKey::kQuit},
      {0, GDK_KEY_F11, WindowKey::kFullscreen},
      // Near misses stay the page's.
      {0, GDK_KEY_z, WindowKey::kNone},
      {kCtrl | kAlt, GDK_KEY_z, WindowKey::kNone},
      {kCtrl | kShift, GDK_KEY_F, WindowKey::kNone},
      {kCtrl, GDK_KEY_Left, WindowKey::kNone},
      {0, GDK_KEY_Left, WindowKey::kNone},
      {kShift, GDK_KEY_F5, WindowKey::kNone},
      {kAlt, GDK_KEY_F11, WindowKey::kNone},
      {0, GDK_KEY_BackSpace, WindowKey::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowKey(c.state, c.key), c.want) << "state " << c.state << " key " << gdk_keyval_name(c.key);
}

TEST(WindowKeys, OnlyTheBrowsersOwnKeysComeBeforeThePage) {
  for (auto key :
       {WindowKey::kBack, WindowKey::kForward, WindowKey::kHide, WindowKey::kQuit, WindowKey::kFullscreen})
    EXPECT_TRUE(beforePage(key));
  for (auto key :
       {WindowKey::kUndo, WindowKey::kRedo, WindowKey::kFind, WindowKey::kPrint, WindowKey::kReload})
    EXPECT_FALSE(beforePage(key));
  // X numbers a mouse's back and forward buttons 8 and 9; the middle button, 2, must map to
  // nothing.
  EXPECT_EQ(buttonKey(8), WindowKey::kBack);
  EXPECT_EQ(buttonKey(9), WindowKey::kForward);
  EXPECT_EQ(buttonKey(2), WindowKey::kNone);
}

TEST(FindBar, CountsAndWrapsRound) {
  EXPECT_EQ(matchText(0, 0, false), "");
  EXPECT_EQ(matchText(0, 0, true), "No matches");
  EXPECT_EQ(matchText(3, 7, true), "3 of 7");
  // Positions count from 1, so a step on from 7 of 7 gives 1 and a step back from 1 gives 7; with
  // no matches the result stays 0.
  EXPECT_EQ(steppedMatch(7, 7, 1), 1u);
  EXPECT_EQ(steppedMatch(1, 7, -1), 7u);
  EXPECT_EQ(steppedMatch(3, 7, 1), 4u);
  EXPECT_EQ(steppedMatch(1, 0, 1), 0u);
}

}  // namespace
}  // namespace wv::shell
