/*
 * Replays key activations, given as plain millisecond numbers, through the talk rule and compares
 * the down and up edges that come out. The helper held builds the activation times of a held key,
 * play feeds them to a fresh Activations and stands in for its timer, and Emitted pairs an edge
 * with its time. Time is computed rather than waited for, so the expected moments are exact. The
 * other tests call reset directly, or check the GNOME accelerator text and the edits to the
 * shortcut list.
 */
#include "keys/activations.h"

#include <gtest/gtest.h>

#include <vector>

#include "keys/gnomebinding.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;

struct Emitted {
  int atMs;
  bool down;
  bool operator==(const Emitted&) const = default;
};

// gtest finds this through the argument's namespace, so a failed comparison prints edges such as
// down@0 and up@700 instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Emitted& e) {
  return os << (e.down ? "down@" : "up@") << e.atMs;
}

// Plays activations (ms after start) through the rule, waking at each due
// time that falls before the next activation, as the back end's timer does.
std::vector<Emitted> play(const std::vector<int>& activations, const Repeat& repeat, int untilMs = 200000) {
  Activations rule;
  const Clock::time_point t0{};
  std::vector<Emitted> out;
  auto wakeUntil = [&](Clock::time_point limit) {
    // A wake may give no edge and leave a later due time, so the rule is asked again after each
    // one. The loop ends once nothing is due or the due time lies past the limit.
    while (auto due = rule.due()) {
      if (*due > limit) break;
      if (auto edge = rule.onDue(*due)) out.push_back({int((*due - t0) / 1ms), *edge});
    }
  };
  for (int at : activations) {
    auto now = t0 + std::chrono::milliseconds(at);
    // Stopping 1 ms short lets an activation at the very due time go first: for a press at 700 the
    // rule is woken up to 699.
    wakeUntil(now - 1ms);
    if (auto edge = rule.onActivation(now, repeat)) out.push_back({at, *edge});
  }
  wakeUntil(t0 + std::chrono::milliseconds(untilMs));
  return out;
}

// A hold from `from`: the press, then repeats after the delay every interval until `lastMs`.
std::vector<int> held(int from, int lastMs, int delay = 500, int interval = 30) {
  // The braces make one element holding the press time, not a vector of that length. A lastMs
  // before the first repeat leaves the press alone.
  std::vector<int> at{from};
  for (int t = from + delay; t <= lastMs; t += interval) at.push_back(t);
  return at;
}

TEST(Activations, RepeatOnGivesOneTalkPerPressHeldOrTapped) {
  const Repeat gnome;  // GNOME's defaults: 500 ms delay, 30 ms interval
  struct Case {
    const char* what;
    std::vector<int> activations;
    Repeat repeat;
    std::vector<Emitted> want;
  };
  std::vector<int> twoHolds = held(0, 2000);
  for (int t : held(3000, 3600)) twoHolds.push_back(t);
  // The expected ends are 200 ms past the delay for a lone press (500 + 200 = 700) and 250 ms past
  // the interval after a repeat (30 + 250 = 280, or 100 + 250 = 350). The late repeats fit inside
  // these: 650 comes before 700, and 900 before 650 + 280 = 930.
  const Case cases[] = {
      {"a tap ends once the first repeat is overdue", {0}, gnome, {{0, true}, {700, false}}},
      {"a 2 s hold is one talk, up 280 ms after the last repeat",
       held(0, 2000),
       gnome,
       {{0, true}, {2000 + 280, false}}},
      {"two taps far apart are two talks",
       {0, 1000},
       gnome,
       {{0, true}, {700, false}, {1000, true}, {1700, false}}},
      {"two holds are two talks",
       twoHolds,
       gnome,
       {{0, true}, {2000 + 280, false}, {3000, true}, {3590 + 280, false}}},
      {"a late repeat under load still counts as the same hold",
       {0, 650, 900},
       gnome,
       {{0, true}, {900 + 280, false}}},
      {"the desktop's own delay and interval are used",
       held(0, 1000, 250, 100),
       Repeat{true, 250ms, 100ms},
       {{0, true}, {950 + 350, false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(play(c.activations, c.repeat), c.want) << c.what;
}

TEST(Activations, RepeatOffTogglesAndEndsALongTalk) {
  const Repeat off{false};
  EXPECT_EQ(play({0, 3000}, off), (std::vector<Emitted>{{0, true}, {3000, false}}))
      << "press to talk, press to send";
  EXPECT_EQ(play({0}, off), (std::vector<Emitted>{{0, true}, {60000, false}}))
      << "a talk left on ends after 60 s";
  EXPECT_EQ(play({0, 70000}, off),
            (std::vector<Emitted>{{0, true}, {60000, false}, {70000, true}, {130000, false}}))
      << "the press after that starts a new talk";
}

TEST(Activations, ResetEndsATalkOnlyOnce) {
  Activations rule;
  EXPECT_FALSE(rule.reset());
  rule.onActivation(Clock::time_point{}, Repeat{});
  EXPECT_TRUE(rule.reset());
  EXPECT_FALSE(rule.due());
  EXPECT_FALSE(rule.reset());
  // This press comes 10 ms after the first with repeat on, so a talk that had survived the reset
  // would take it for part of the same hold.
  EXPECT_EQ(rule.onActivation(Clock::time_point{} + 10ms, Repeat{}), true) << "the next press starts anew";
}

TEST(GnomeBinding, AcceleratorInGnomeSyntax) {
  struct Case {
    voicekey::Key key;
    const char* want;
  };
  const Case cases[] = {
      {{"F8", true}, "<Control>F8"},
      {{"Space", false, false, false, false}, "space"},
      {{"KeyA", true, true, true, true}, "<Control><Alt><Shift><Super>a"},
      {{"F13", false, true}, "<Alt>XF86Tools"},
  };
  for (const auto& c : cases) EXPECT_EQ(gnomeAccelerator(c.key), c.want);
}

TEST(GnomeBinding, ListEditsTouchOnlyOurPath) {
  const std::string ours(kCustomKeyPath);
  const std::string a = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
  const std::string b = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/";
  using List = std::vector<std::string>;
  EXPECT_EQ(withPath({}, ours), List{ours});
  EXPECT_EQ(withPath({a, b}, ours), (List{a, b, ours})) << "appended, the person's order kept";
  EXPECT_EQ(withPath({a, ours, b}, ours), (List{a, ours, b})) << "listed once, where it was";
  EXPECT_EQ(withoutPath({a, ours, b}, ours), (List{a, b}));
  EXPECT_EQ(withoutPath({a, b}, ours), (List{a, b})) << "nothing of ours: unchanged";
  EXPECT_EQ(withoutPath({ours, a, ours}, ours), List{a}) << "a doubled entry goes entirely";
}

}  // namespace
}  // namespace wv::keys
