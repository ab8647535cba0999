/*
 * Checks how a Hold turns raw key events into the start and the stop of a talk. The tests set a
 * key with the code it arrives under, then play a table of events through onKey and compare the
 * edge that each event gives; the last one asks exact directly. The Hold carries its state from
 * one event to the next, so the rows of a table depend on their order, and a second play goes on
 * where the first ended.
 */
#include "keys/voicekey/hold.h"

#include <gtest/gtest.h>

namespace wv::voicekey {
namespace {

// X11 key codes are the kernel's evdev codes plus 8: F8 is 66 there and arrives as 74, and the
// left Control, evdev 29, arrives as 37.
constexpr std::uint32_t kF8 = 66 + 8, kA = 30 + 8, kCtrl = 37, kShift = 50, kAlt = 64;
constexpr std::uint16_t kCtrlMask = 0x0004, kShiftMask = 0x0001, kNumLockMask = 0x0010;

struct Step {
  std::uint32_t code;
  bool down;
  std::uint16_t state;
  Edge want;
};

void play(Hold& hold, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    auto m = modsOf(s.state);
    EXPECT_EQ(hold.onKey(s.code, s.down, modifier(s.code), m.ctrl, m.alt, m.shift, m.meta), s.want)
        << "step " << i;
  }
}

TEST(VoicekeyHold, CtrlF8TalksOnlyWithExactlyControl) {
  Hold hold;
  hold.set(Key{"F8", true}, kF8);
  // X11 gives the modifiers as they were just before the event, so Control's own release still
  // carries kCtrlMask.
  play(hold, {
                 {kF8, true, kCtrlMask | kShiftMask, Edge::kNone},     // extra Shift
                 {kF8, true, kCtrlMask | kNumLockMask, Edge::kStart},  // Num Lock does not count
                 {kF8, true, kCtrlMask, Edge::kNone},                  // auto-repeat
                 {kA, true, kCtrlMask, Edge::kNone},                   // other keys while talking
                 {kA, false, kCtrlMask, Edge::kNone},
                 {kShift, false, kCtrlMask | kShiftMask, Edge::kNone},  // not part of the combination
                 {kCtrl, false, kCtrlMask, Edge::kStop},
                 {kF8, false, 0, Edge::kNone},
             });
}

TEST(VoicekeyHold, PlainKeyIgnoresPressesWithModifiers) {
  Hold hold;
  hold.set(Key{"F8"}, kF8);
  play(hold, {
                 {kF8, true, kCtrlMask, Edge::kNone},
                 {kF8, false, kCtrlMask, Edge::kNone},
                 {kF8, true, 0, Edge::kStart},
                 {kAlt, false, 0x0008, Edge::kNone},
                 {kF8, false, 0, Edge::kStop},
                 {kF8, false, 0, Edge::kNone},
             });
}

TEST(VoicekeyHold, WithoutKeyIgnoresEverything) {
  Hold hold;
  play(hold, {{kF8, true, 0, Edge::kNone}, {0, true, 0, Edge::kNone}, {kF8, false, 0, Edge::kNone}});
  hold.set(Key{"F8"}, kF8);
  // No key goes with code 0, so an event that really has code 0 must not count as a match, which
  // the second row below checks.
  hold.set(std::nullopt, 0);
  play(hold, {{kF8, true, 0, Edge::kNone}, {0, true, 0, Edge::kNone}});
}

TEST(VoicekeyHold, SetEndsATalkAndSaysSo) {
  Hold hold;
  EXPECT_FALSE(hold.set(Key{"F8"}, kF8));
  play(hold, {{kF8, true, 0, Edge::kStart}});
  EXPECT_TRUE(hold.set(Key{"KeyA"}, kA));
  EXPECT_FALSE(hold.set(Key{"KeyA"}, kA));
  // The old key's release after the change is not a stop.
  play(hold, {{kF8, false, 0, Edge::kNone}, {kA, true, 0, Edge::kStart}});
}

TEST(VoicekeyHold, ExactComparesAllFourModifiers) {
  Hold hold;
  EXPECT_FALSE(hold.exact(false, false, false, false));
  hold.set(Key{"KeyA", true, false, false, true}, kA);
  EXPECT_TRUE(hold.exact(true, false, false, true));
  EXPECT_FALSE(hold.exact(true, false, false, false));
  EXPECT_FALSE(hold.exact(true, true, false, true));
}

}  // namespace
}  // namespace wv::voicekey
