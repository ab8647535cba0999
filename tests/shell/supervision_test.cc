// The probe's state machine, the bound on reloading a page whose process
// keeps ending, and when the view may stop using the GPU.
#include "app/shell/supervision.h"

#include <gtest/gtest.h>

namespace wv::shell {
namespace {

constexpr int64_t kS = kSecondUs;

// A probe has 10 s to be answered. The first tick past that counts a miss and sends nothing; the
// next one sends again. A second miss in a row asks for a restart and sets the count back to 0.
TEST(Probe, FollowsTheTable) {
  struct Step {
    // Time is passed in, so the steps can stand exactly on a limit and none of them waits.
    int64_t at;
    bool visible;
    bool answer;  // an answer arrives before this tick
    ProbeAction action;
    int misses;
    bool dialog = false;  // a script dialog is open at this tick
  };
  // In the two-miss case the probe sent at 0 is missed at 15 s and a new one goes out at 20 s. At
  // 30 s that one is exactly 10 s old and still in time; at 35 s it is the second miss.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"answered probes never restart",
       {{0, true, false, ProbeAction::kSend, 0},
        {5 * kS, true, true, ProbeAction::kSend, 0},
        {10 * kS, true, true, ProbeAction::kSend, 0}}},
      {"exactly 10 s is not yet a miss; past it is",
       {{0, true, false, ProbeAction::kSend, 0},
        {10 * kS, true, false, ProbeAction::kNothing, 0},
        {10 * kS + 1, true, false, ProbeAction::kNothing, 1}}},
      {"two misses in a row restart within 25 to 35 s",
       {{0, true, false, ProbeAction::kSend, 0},
        {5 * kS, true, false, ProbeAction::kNothing, 0},
        {10 * kS, true, false, ProbeAction::kNothing, 0},
        {15 * kS, true, false, ProbeAction::kNothing, 1},
        {20 * kS, true, false, ProbeAction::kSend, 1},
        {30 * kS, true, false, ProbeAction::kNothing, 1},
        {35 * kS, true, false, ProbeAction::kRestart, 0},
        {40 * kS, true, false, ProbeAction::kSend, 0}}},
      {"a miss then an answer leaves no miss",
       {{0, true, false, ProbeAction::kSend, 0},
        {15 * kS, true, false, ProbeAction::kNothing, 1},
        {20 * kS, true, false, ProbeAction::kSend, 1},
        {25 * kS, true, true, ProbeAction::kSend, 0}}},
      {"hiding forgets the pending probe and the miss",
       {{0, true, false, ProbeAction::kSend, 0},
        {15 * kS, true, false, ProbeAction::kNothing, 1},
        {20 * kS, true, false, ProbeAction::kSend, 1},
        {25 * kS, false, false, ProbeAction::kNothing, 0},
        {40 * kS, true, false, ProbeAction::kSend, 0}}},
      {"an open dialog is no hang for as long as it stays; after it the probe starts over",
       {{0, true, false, ProbeAction::kSend, 0},
        {15 * kS, true, false, ProbeAction::kNothing, 1},
        {20 * kS, true, false, ProbeAction::kNothing, 0, true},
        {60 * kS, true, false, ProbeAction::kNothing, 0, true},
        {65 * kS, true, false, ProbeAction::kSend, 0},
        {80 * kS, true, false, ProbeAction::kNothing, 1},
        {85 * kS, true, false, ProbeAction::kSend, 1},
        {100 * kS, true, false, ProbeAction::kRestart, 0}}},
  };
  for (const auto& c : cases) {
    // One probe serves all steps of a case, because each step builds on the state the one before
    // it left.
    Probe probe;
    int i = 0;
    for (const auto& s : c.steps) {
      // An answer clears both the pending probe and the misses, so the tick that follows sends at
      // once.
      if (s.answer) probeReset(probe);
      EXPECT_EQ(probeTick(probe, s.at, s.visible, s.dialog), s.action) << c.name << ", step " << i;
      EXPECT_EQ(probe.misses, s.misses) << c.name << ", step " << i;
      ++i;
    }
  }
}

// Ends `gap` apart on the running clock (waits are taken as served).
std::vector<EndVerdict> endsEvery(PageEnds& ends, int n, int64_t gap, int64_t& now, bool software) {
  std::vector<EndVerdict> out;
  for (int i = 0; i < n; ++i) {
    // The page runs for gap, ends, and then the wait from the verdict passes too. now is the
    // caller's clock, so a later call carries on from where this one stopped.
    now += gap;
    out.push_back(ends.onEnd(now, software));
    now += out.back().waitUs;
  }
  return out;
}

// At 31 s apart, three ends span 62 s and do not trip the bound, although the switch is on offer.
// At 20 s apart they span 40 s and do, as a test below shows.
TEST(PageEnds, OccasionalEndsLoadAtOnce) {
  PageEnds ends;
  int64_t now = 0;
  for (const auto& v : endsEvery(ends, 10, 31 * kS, now, true)) {
    EXPECT_EQ(v.waitUs, 0);
    EXPECT_FALSE(v.useSoftware);
  }
}

TEST(PageEnds, KeepsEndingSwitchesOnceThenWaitsLongerUpToAMinute) {
  PageEnds ends;
  int64_t now = 0;
  // The ends come at 1, 2 and 3 s; the third is the one that trips the bound.
  auto v = endsEvery(ends, 3, 1 * kS, now, true);
  EXPECT_EQ(v[0].waitUs + v[1].waitUs, 0);
  EXPECT_TRUE(v[2].useSoftware);
  EXPECT_EQ(v[2].waitUs, 0) << "the new drawing path gets its chance at once";
  // Already drawing without the GPU: each further quick end waits longer.
  v = endsEvery(ends, 5, 1 * kS, now, false);
  // The ends at 46 and 107 s lie 61 s apart, but 60 of those were the wait. The page ran for only
  // 1 s, so it does not count as healthy and the waits keep growing.
  std::vector<int64_t> waits;
  for (const auto& e : v) waits.push_back(e.waitUs);
  EXPECT_EQ(waits, (std::vector<int64_t>{10 * kS, 30 * kS, 60 * kS, 60 * kS, 60 * kS}));
  // A page that runs for more than a minute is healthy again.
  now += 61 * kS;
  EXPECT_EQ(ends.onEnd(now, false).waitUs, 0);
  // With the end just above, v[1] is the third quick one in a row, so it trips the bound again.
  v = endsEvery(ends, 2, 1 * kS, now, false);
  EXPECT_EQ(v[1].waitUs, 10 * kS) << "the waits start over from the shortest";
}

// With no switch on offer, the third end goes straight to the shortest wait instead of getting a
// free reload.
TEST(PageEnds, WithoutTheSwitchTheFirstTripWaits) {
  PageEnds ends;
  int64_t now = 0;
  auto v = endsEvery(ends, 3, 20 * kS, now, false);
  EXPECT_EQ(v[2].waitUs, 10 * kS);
  EXPECT_FALSE(v[2].useSoftware);
}

// A variable that is set at all counts as the user's choice, even when it is "0" or empty, so null
// and "" must be told apart. A view already drawing without the GPU has nothing left to switch to.
TEST(SoftwareSwitch, NeverAgainstTheUsersChoice) {
  struct Case {
    const char* compositing;
    const char* dmabuf;
    bool already;
    bool allowed;
  } cases[] = {
      {nullptr, nullptr, false, true}, {"1", nullptr, false, false}, {"0", nullptr, false, false},
      {nullptr, "1", false, false},    {nullptr, "", false, false},  {nullptr, nullptr, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(softwareSwitchAllowed(c.compositing, c.dmabuf, c.already), c.allowed)
        << (c.compositing ? c.compositing : "-") << " " << (c.dmabuf ? c.dmabuf : "-") << " " << c.already;
}

}  // namespace
}  // namespace wv::shell
