#include "keys/holdback.h"

#include <gtest/gtest.h>

#include "keys/voicekey/hold.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using Kind = XKeyEvent::Kind;

constexpr std::uint8_t kA = 38, kB = 56, kCtrl = 37;
constexpr std::uint16_t kC = 0x0004;

struct Arrival {
  int atMs;  // when the event reaches the event task
  XKeyEvent ev;
};

struct Emitted {
  int atMs;
  bool down;  // the value put on the events queue
  bool operator==(const Emitted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Emitted& e) {
  return os << (e.down ? "down@" : "up@") << e.atMs;
}

// Plays timed arrivals through the hold-back and a Hold for Ctrl+KeyA, the
// way the event task does: it wakes when a held-back release falls due
// before the next event, and feeds every call to the Hold.
std::vector<Emitted> play(const std::vector<Arrival>& arrivals, voicekey::Key key = {"KeyA", true}) {
  voicekey::Hold hold;
  hold.set(key, voicekey::code(key.code)->evdev + 8);
  ReleaseHoldBack filter;
  const Clock::time_point t0{};
  std::vector<Emitted> out;
  auto feed = [&](const KeyCall& c, Clock::time_point at) {
    auto m = voicekey::modsOf(c.state);
    auto edge = hold.onKey(c.code, c.down, voicekey::modifier(c.code), m.ctrl, m.alt, m.shift, m.meta);
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(at - t0).count());
    if (edge != voicekey::Edge::kNone) out.push_back({ms, edge == voicekey::Edge::kStart});
  };
  auto wakeUntil = [&](std::optional<Clock::time_point> next) {
    if (auto due = filter.due(); due && (!next || *due < *next)) feed(*filter.expire(*due), *due);
  };
  for (const auto& a : arrivals) {
    auto now = t0 + std::chrono::milliseconds(a.atMs);
    wakeUntil(now);
    for (const auto& c : filter.onEvent(a.ev, now)) feed(c, now);
  }
  wakeUntil(std::nullopt);
  return out;
}

TEST(KeysHoldBack, DropsAutoRepeatPairs) {
  // Held for a while: the server repeats with release/press pairs that share a time stamp.
  auto out = play({
      {0, {Kind::kPress, kA, 1000, kC}},
      {500, {Kind::kRelease, kA, 1500, kC}},
      {500, {Kind::kPress, kA, 1500, kC}},
      {533, {Kind::kRelease, kA, 1533, kC}},
      {534, {Kind::kPress, kA, 1533, kC}},
      {566, {Kind::kRelease, kA, 1566, kC}},
      {566, {Kind::kPress, kA, 1566, kC}},
      {590, {Kind::kRelease, kA, 1590, kC}},
  });
  EXPECT_EQ(out, (std::vector<Emitted>{{0, true}, {620, false}}));
}

TEST(KeysHoldBack, ReleaseThenPressWithAnotherStampIsJudgedAfresh) {
  auto out = play({
      {0, {Kind::kPress, kA, 1000, kC}},
      {100, {Kind::kRelease, kA, 1100, kC}},
      {110, {Kind::kPress, kA, 1110, kC}},
      {200, {Kind::kRelease, kA, 1200, kC}},
      {210, {Kind::kPress, kA, 1210, 0}},  // without Control: not a talk
      {300, {Kind::kRelease, kA, 1300, 0}},
  });
  EXPECT_EQ(out, (std::vector<Emitted>{{0, true}, {110, false}, {110, true}, {210, false}}));
}

TEST(KeysHoldBack, ControlReleasedFirstEndsTheTalkAndTheLetterGivesNothing) {
  auto out = play({
      {0, {Kind::kPress, kA, 1000, kC}},
      {100, {Kind::kRelease, kCtrl, 1100, kC}},
      {150, {Kind::kRelease, kA, 1150, 0}},
  });
  EXPECT_EQ(out, (std::vector<Emitted>{{0, true}, {130, false}}));
}

TEST(KeysHoldBack, OtherEventsRestartTheWaitAndPairsNeedTheSameKey) {
  auto out = play({
      {0, {Kind::kPress, kA, 1000, kC}},
      {100, {Kind::kRelease, kA, 1100, kC}},
      {120, {Kind::kOther}},
      {145, {Kind::kOther}},
  });
  EXPECT_EQ(out, (std::vector<Emitted>{{0, true}, {175, false}}));

  // Same time stamp but another key code: a real release, then another key.
  out = play({
      {0, {Kind::kPress, kA, 1000, kC}},
      {100, {Kind::kRelease, kA, 1100, kC}},
      {100, {Kind::kPress, kB, 1100, kC}},
  });
  EXPECT_EQ(out, (std::vector<Emitted>{{0, true}, {100, false}}));
}

TEST(KeysHoldBack, NothingHeldBackMeansNoWake) {
  ReleaseHoldBack filter;
  EXPECT_FALSE(filter.due());
  EXPECT_FALSE(filter.expire(Clock::now()));
  auto t = Clock::time_point{} + 1s;
  EXPECT_EQ(filter.onEvent({Kind::kRelease, kA, 5, 0}, t).size(), 0u);
  EXPECT_EQ(filter.due(), t + kReleaseHoldBack);
  EXPECT_FALSE(filter.expire(t + 29ms));
  EXPECT_EQ(filter.expire(t + 30ms), (KeyCall{kA, false, 0}));
  EXPECT_FALSE(filter.due());
}

}  // namespace
}  // namespace wv::keys
