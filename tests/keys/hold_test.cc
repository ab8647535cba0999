#include "keys/voicekey/hold.h"

#include <gtest/gtest.h>

namespace wv::voicekey {
namespace {

constexpr std::uint32_t kF8 = 66 + 8, kA = 30 + 8, kCtrl = 37, kShift = 50, kAlt = 64;
constexpr std::uint16_t C = 0x0004, S = 0x0001, NumLock = 0x0010;

struct Step {
  std::uint32_t code;
  bool down;
  std::uint16_t state;
  Edge want;
};

void play(Hold& hold, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    auto m = ModsOf(s.state);
    EXPECT_EQ(hold.OnKey(s.code, s.down, Modifier(s.code), m.ctrl, m.alt, m.shift, m.meta), s.want)
        << "step " << i;
  }
}

TEST(VoicekeyHold, CtrlF8TalksOnlyWithExactlyControl) {
  Hold hold;
  hold.Set(Key{"F8", true}, kF8);
  play(hold, {
                 {kF8, true, C | S, Edge::None},         // extra Shift
                 {kF8, true, C | NumLock, Edge::Start},  // Num Lock does not count
                 {kF8, true, C, Edge::None},             // auto-repeat
                 {kA, true, C, Edge::None},              // other keys while talking
                 {kA, false, C, Edge::None},
                 {kShift, false, C | S, Edge::None},  // not part of the combination
                 {kCtrl, false, C, Edge::Stop},
                 {kF8, false, 0, Edge::None},
             });
}

TEST(VoicekeyHold, PlainKeyIgnoresPressesWithModifiers) {
  Hold hold;
  hold.Set(Key{"F8"}, kF8);
  play(hold, {
                 {kF8, true, C, Edge::None},
                 {kF8, false, C, Edge::None},
                 {kF8, true, 0, Edge::Start},
                 {kAlt, false, 0x0008, Edge::None},
                 {kF8, false, 0, Edge::Stop},
                 {kF8, false, 0, Edge::None},
             });
}

TEST(VoicekeyHold, WithoutKeyIgnoresEverything) {
  Hold hold;
  play(hold, {{kF8, true, 0, Edge::None}, {0, true, 0, Edge::None}, {kF8, false, 0, Edge::None}});
  hold.Set(Key{"F8"}, kF8);
  hold.Set(std::nullopt, 0);
  play(hold, {{kF8, true, 0, Edge::None}, {0, true, 0, Edge::None}});
}

TEST(VoicekeyHold, SetEndsATalkAndSaysSo) {
  Hold hold;
  EXPECT_FALSE(hold.Set(Key{"F8"}, kF8));
  play(hold, {{kF8, true, 0, Edge::Start}});
  EXPECT_TRUE(hold.Set(Key{"KeyA"}, kA));
  EXPECT_FALSE(hold.Set(Key{"KeyA"}, kA));
  // The old key's release after the change is not a stop.
  play(hold, {{kF8, false, 0, Edge::None}, {kA, true, 0, Edge::Start}});
}

TEST(VoicekeyHold, ExactComparesAllFourModifiers) {
  Hold hold;
  EXPECT_FALSE(hold.exact(false, false, false, false));
  hold.Set(Key{"KeyA", true, false, false, true}, kA);
  EXPECT_TRUE(hold.exact(true, false, false, true));
  EXPECT_FALSE(hold.exact(true, false, false, false));
  EXPECT_FALSE(hold.exact(true, true, false, true));
}

}  // namespace
}  // namespace wv::voicekey
