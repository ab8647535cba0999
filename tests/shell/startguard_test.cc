// The start guard's record and its decision, the environment a program that
// comes back gets, and the descriptors it leaves behind.
#include "app/shell/startguard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/shell/cloexec.h"
#include "app/shell/comeback.h"

namespace wv::shell {
namespace {

using Kind = StartRecord::Kind;

// A record is a kind word, one blank and an identity; the newline at the end may be missing. The
// malformed rows read as the default record, just as an empty text does, so the caller has no
// separate error to handle.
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
  // Formatting and parsing must undo each other. The identity "x" has no colons, so the parser
  // must not demand the shape of the usual one.
  for (const StartRecord& r :
       {StartRecord{Kind::kStarted, "9:8:7:6.000000005"}, StartRecord{Kind::kSoftware, "x"}})
    EXPECT_EQ(parseStartRecord(formatStartRecord(r)), r);
  EXPECT_EQ(formatStartRecord({}), "");
}

// The plan depends on whose identity the previous record holds. The program's own means that this
// same program died while starting, so it draws without the GPU; another one means that the
// program has changed since, so the record goes and the GPU is tried again.
TEST(StartGuard, PlanForEveryKindOfStart) {
  const std::string me = "1:2:3:4.5", older = "1:2:3:1.0";
  // The two identities differ only in the last field, 4.5 against 1.0, and that alone must make a
  // record count as another program's.
  const StartRecord none, started{Kind::kStarted, me}, software{Kind::kSoftware, me},
      startedOlder{Kind::kStarted, older}, softwareOlder{Kind::kSoftware, older};
  const auto softwareMe = StartRecord{Kind::kSoftware, me};
  // Writing the default record stands for dropping it, while nullopt leaves the file as it is; the
  // two must not be confused.
  const auto removed = StartRecord{};
  // Nothing is written for a start that may yet draw with the GPU: only its
  // death by a fatal signal writes (the come-back does), so an ordinary end
  // leaves the record as it found it.
  struct Case {
    const char* what;
    StartRecord previous;
    StartKind kind;
    // allowed is false once the user has chosen a drawing path, and it outweighs both the record
    // and returned, as the last two rows show. returned marks a start that is itself a come-back;
    // it draws without the GPU even with no record to say so.
    bool allowed, returned;
    bool software;
    std::optional<StartRecord> write;
    // kComeBack is planned only for a shown start that draws with the GPU, since it still has
    // another path to try. A start that already came back gets kStayDead, which keeps a program
    // that dies each time from starting itself forever.
    OnEarlyDeath death;
  } cases[] = {
      {"first start shown", none, StartKind::kShown, true, false, false, std::nullopt,
       OnEarlyDeath::kComeBack},
      {"the last start died before its page loaded", started, StartKind::kShown, true, false, true,
       softwareMe, OnEarlyDeath::kNothing},
      {"the same in the background", started, StartKind::kBackground, true, false, true, softwareMe,
       OnEarlyDeath::kNothing},
      {"an earlier start died so", software, StartKind::kShown, true, false, true, std::nullopt,
       OnEarlyDeath::kNothing},
      {"came back after WebKit ended it", started, StartKind::kShown, true, true, true, softwareMe,
       OnEarlyDeath::kStayDead},
      {"came back, record unwritable", none, StartKind::kShown, true, true, true, softwareMe,
       OnEarlyDeath::kStayDead},
      {"updated after a software record", softwareOlder, StartKind::kShown, true, false, false, removed,
       OnEarlyDeath::kComeBack},
      {"updated after a start died", startedOlder, StartKind::kShown, true, false, false, removed,
       OnEarlyDeath::kComeBack},
      {"updated, in the background", softwareOlder, StartKind::kBackground, true, false, false, removed,
       OnEarlyDeath::kNothing},
      {"background start", none, StartKind::kBackground, true, false, false, std::nullopt,
       OnEarlyDeath::kNothing},
      {"user chose the drawing path", started, StartKind::kShown, false, false, false, std::nullopt,
       OnEarlyDeath::kNothing},
      {"user chose it after a software record", software, StartKind::kShown, false, true, false, std::nullopt,
       OnEarlyDeath::kNothing},
  };
  for (const auto& c : cases) {
    const StartPlan plan = planStart(c.previous, me, c.kind, c.allowed, c.returned);
    EXPECT_EQ(plan.software, c.software) << c.what;
    // Compares two booleans, so it fails for a software plan without a reason and also for a
    // reason given when the GPU is used.
    EXPECT_EQ(plan.software, plan.reason != nullptr) << c.what;
    EXPECT_EQ(plan.write, c.write) << c.what;
    EXPECT_EQ(plan.onEarlyDeath, c.death) << c.what;
  }
}

// The old marker is taken out and the new one added at the end, so a single entry remains.
// WV_START_RETURNEDX must survive: comparing only the beginning of the name, without the equals
// sign, would remove it as well.
TEST(Comeback, EnvironmentGetsTheMarkerOnce) {
  EXPECT_EQ(
      environmentWith({"A=1", "WV_START_RETURNED=old", "WV_START_RETURNEDX=2"}, "WV_START_RETURNED", "id"),
      (std::vector<std::string>{"A=1", "WV_START_RETURNEDX=2", "WV_START_RETURNED=id"}));
}

// Where close_range is refused, the come-back and the replacement still pass
// no descriptor on: each one is marked, also one above a lowered soft limit.
TEST(Comeback, ComesBackFromTheProgramsOwnPathWhileItIsThere) {
  // target is the text that the /proc/self/exe link gives. Only an absolute path without the
  // deleted mark is used as it stands; for the rest the link itself is the way back to the running
  // program.
  struct Case {
    const char *target, *want;
  } cases[] = {
      {"/usr/bin/wrenvale-app", "/usr/bin/wrenvale-app"},
      {"/usr/bin/wrenvale-app (deleted)", "/proc/self/exe"},  // an update replaced it
      {"", "/proc/self/exe"},
      {"wrenvale-app", "/proc/self/exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(comebackFile(c.target), c.want) << c.target;
}

// The order matters: the descriptors are made first, then the soft limit is lowered below one of
// them, and the range is marked while the limit is low.
TEST(CloseOnExec, FallBackMarksEveryDescriptorFromTheFirst) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_GT(descriptorEnd(), 300);
  const int below = ::open("/dev/null", O_RDONLY);  // below the first: left alone
  ASSERT_GE(below, 0);
  // F_DUPFD gives the lowest free number from its argument up, hence the two bounds checked below.
  // It also leaves close-on-exec off in the copy, so a flag found at the end was set by the
  // marking.
  const int first = ::fcntl(below, F_DUPFD, below + 1);
  const int high = ::fcntl(below, F_DUPFD, 300);
  ASSERT_GT(first, below);
  ASSERT_GE(high, 300);
  rlimit lowered = saved;
  // Lowering the soft limit to 200 does not close high, which is 300 or more. F_DUPFD would now
  // refuse a minimum of 300, so the copy had to be made before.
  lowered.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // descriptorEnd() is asked again under the lowered limit. If it answered with the soft limit,
  // the range would stop at 200 and miss high.
  markEachCloseOnExec(first, descriptorEnd());
  // The limit belongs to the whole process, so it is put back before the checks and for the tests
  // that run after this one.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(::fcntl(first, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(high, F_GETFD) & FD_CLOEXEC) << "above the soft limit";
  EXPECT_FALSE(::fcntl(below, F_GETFD) & FD_CLOEXEC);
  for (int fd : {below, first, high}) ::close(fd);
}

}  // namespace
}  // namespace wv::shell
