// The start guard's record and its decision, and the environment a program
// that comes back gets.
#include "app/shell/startguard.h"

#include <gtest/gtest.h>

#include "app/shell/comeback.h"

namespace wv::shell {
namespace {

using Kind = StartRecord::Kind;

TEST(StartRecord, ReadsOnlyWellFormedRecords) {
  struct Case {
    const char* text;
    StartRecord want;
  } cases[] = {
      {"started 1:2:3:4.5\n", {Kind::kStarted, "1:2:3:4.5"}},
      {"software 1:2:3:4.5", {Kind::kSoftware, "1:2:3:4.5"}},
      {"", {}},
      {"started", {}},
      {"started \n", {}},
      {"started a b\n", {}},  // one identity, no blanks
      {"softwarex a\n", {}},
      {"Started a\n", {}},
      {"started a\x01\n", {}},
      {"gpu a\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseStartRecord(c.text), c.want) << c.text;
  for (const StartRecord& r :
       {StartRecord{Kind::kStarted, "9:8:7:6.000000005"}, StartRecord{Kind::kSoftware, "x"}})
    EXPECT_EQ(parseStartRecord(formatStartRecord(r)), r);
  EXPECT_EQ(formatStartRecord({}), "");
}

TEST(StartGuard, PlanForEveryKindOfStart) {
  const std::string me = "1:2:3:4.5", older = "1:2:3:1.0";
  const StartRecord none, started{Kind::kStarted, me}, software{Kind::kSoftware, me},
      startedOlder{Kind::kStarted, older}, softwareOlder{Kind::kSoftware, older};
  const auto startedMe = StartRecord{Kind::kStarted, me};
  const auto softwareMe = StartRecord{Kind::kSoftware, me};
  struct Case {
    const char* what;
    StartRecord previous;
    StartKind kind;
    bool allowed, returned;
    bool software;
    std::optional<StartRecord> write;
    OnEarlyDeath death;
    std::optional<StartRecord> afterLoad;
  } cases[] = {
      {"first start shown", none, StartKind::kShown, true, false, false, startedMe, OnEarlyDeath::kComeBack,
       StartRecord{}},
      {"the last start ended before its page loaded", started, StartKind::kShown, true, false, true,
       softwareMe, OnEarlyDeath::kNothing, std::nullopt},
      {"the same in the background", started, StartKind::kBackground, true, false, true, softwareMe,
       OnEarlyDeath::kNothing, std::nullopt},
      {"an earlier start ended so", software, StartKind::kShown, true, false, true, std::nullopt,
       OnEarlyDeath::kNothing, std::nullopt},
      {"came back after WebKit ended it", started, StartKind::kShown, true, true, true, softwareMe,
       OnEarlyDeath::kStayDead, std::nullopt},
      {"came back, record unwritable", none, StartKind::kShown, true, true, true, softwareMe,
       OnEarlyDeath::kStayDead, std::nullopt},
      {"updated after a software record", softwareOlder, StartKind::kShown, true, false, false, startedMe,
       OnEarlyDeath::kComeBack, StartRecord{}},
      {"updated after an ended start", startedOlder, StartKind::kShown, true, false, false, startedMe,
       OnEarlyDeath::kComeBack, StartRecord{}},
      {"background start", none, StartKind::kBackground, true, false, false, std::nullopt,
       OnEarlyDeath::kNothing, std::nullopt},
      {"user chose the drawing path", started, StartKind::kShown, false, false, false, std::nullopt,
       OnEarlyDeath::kNothing, std::nullopt},
      {"user chose it after a software record", software, StartKind::kShown, false, true, false, std::nullopt,
       OnEarlyDeath::kNothing, std::nullopt},
  };
  for (const auto& c : cases) {
    const StartPlan plan = planStart(c.previous, me, c.kind, c.allowed, c.returned);
    EXPECT_EQ(plan.software, c.software) << c.what;
    EXPECT_EQ(plan.software, plan.reason != nullptr) << c.what;
    EXPECT_EQ(plan.write, c.write) << c.what;
    EXPECT_EQ(plan.onEarlyDeath, c.death) << c.what;
    EXPECT_EQ(recordAfterLoad(plan), c.afterLoad) << c.what;
  }
}

TEST(Comeback, EnvironmentGetsTheMarkerOnce) {
  EXPECT_EQ(
      environmentWith({"A=1", "WV_START_RETURNED=old", "WV_START_RETURNEDX=2"}, "WV_START_RETURNED", "id"),
      (std::vector<std::string>{"A=1", "WV_START_RETURNEDX=2", "WV_START_RETURNED=id"}));
}

}  // namespace
}  // namespace wv::shell
