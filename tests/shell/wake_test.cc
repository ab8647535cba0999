// The wake test and the scan of the process table for WebKit's children.
#include "app/shell/wake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/proc.h"
#include "tests/support/desktop.h"

namespace wv::shell {
namespace {

constexpr int64_t kS = 1'000'000;

TEST(Wake, ClockTest) {
  struct Case {
    int64_t realPassed, monoPassed;
    bool wake;
  } cases[] = {
      {5 * kS, 5 * kS, false},          // clocks alike
      {86400 * kS, 86400 * kS, false},  // a long, awake run
      {305 * kS, 5 * kS, false},        // exactly 300 s more is not yet a wake
      {306 * kS + 1, 5 * kS, true},     // a wall clock 301 s ahead
      {-3600 * kS, 5 * kS, false},      // a clock set back never is
      {8 * 3600 * kS, 5 * kS, true},    // a night asleep
  };
  for (const auto& c : cases) {
    int64_t fake = 0;
    EXPECT_EQ(wakeDue(fake, 0, 1000 * kS, c.realPassed, c.monoPassed), c.wake) << c.realPassed;
  }
}

TEST(Wake, SimulatedWakeComesOnceAtOrAfterItsTime) {
  int64_t fake = 20 * kS;
  EXPECT_FALSE(wakeDue(fake, 0, 15 * kS, 5 * kS, 5 * kS));
  EXPECT_TRUE(wakeDue(fake, 0, 20 * kS, 5 * kS, 5 * kS));
  EXPECT_EQ(fake, 0);
  EXPECT_FALSE(wakeDue(fake, 0, 25 * kS, 5 * kS, 5 * kS));
}

TEST(Wake, RepeatedSimulatedWakesComeEveryPeriodFromTheTickTheyCameOn) {
  int64_t fake = 20 * kS;
  EXPECT_TRUE(wakeDue(fake, 30 * kS, 22 * kS, 5 * kS, 5 * kS));
  EXPECT_EQ(fake, 52 * kS);
  EXPECT_FALSE(wakeDue(fake, 30 * kS, 50 * kS, 5 * kS, 5 * kS));
  EXPECT_TRUE(wakeDue(fake, 30 * kS, 52 * kS, 5 * kS, 5 * kS));
  EXPECT_EQ(fake, 82 * kS);
}

TEST(Wake, TestVariablesReadAsLeadingDecimals) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"20", 20}, {"0", 0}, {"abc", 0}, {"", 0}, {"12s", 12}, {nullptr, 0}, {"007", 7}};
  for (const auto& c : cases) EXPECT_EQ(leadingNumber(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(Wake, ServerCheckPortIsTheNamedOneElseTheSchemes) {
  struct Case {
    const char* origin;
    uint16_t port;
  } cases[] = {
      {"http://127.0.0.1", 80},        {"http://localhost", 80},
      {"HTTP://app.example.com", 80},  {"https://app.example.com", 443},
      {"http://127.0.0.1:8080", 8080}, {"https://app.example.com:8443", 8443},
      {"https://[::1]:4443", 4443},    {"http://[::1]", 80},
      {"not an origin", 443},          {nullptr, 443},
  };
  for (const auto& c : cases) EXPECT_EQ(serverCheckPort(c.origin), c.port) << (c.origin ? c.origin : "null");
}

TEST(ProcStat, ParsesNameAndParent) {
  struct Case {
    std::string text;
    bool ok;
    std::string name;
    pid_t parent;
  } cases[] = {
      {"123 (WebKitNetworkPr) S 77 123 77 0 -1", true, "WebKitNetworkPr", 77},
      {"9 (a (b) c) R 5 9", true, "a (b) c", 5},  // the last ")" ends the name
      {"9 (x) y) S 6 1", true, "x) y", 6},
      {"9 ( ) S 6", true, " ", 6},
      {"9 () S 6", true, "", 6},
      {"9 x) S 6 (", false, "", 0},  // "(" after ")"
      {"9 (x S 6", false, "", 0},
      {"9 (x)", false, "", 0},  // cut short
      {"9 (x) S", false, "", 0},
      {"9 (x) S notanumber", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    auto s = parseProcStat(c.text);
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    if (!s) continue;
    EXPECT_EQ(s->name, c.name) << c.text;
    EXPECT_EQ(s->parent, c.parent) << c.text;
  }
}

// A full line as the kernel writes it: the start time is the 22nd field.
TEST(ProcStat, ReadsTheStartTimeWhenTheLineHasIt) {
  auto full = parseProcStat(
      "4242 (WebKitNetworkPr) S 77 4242 77 0 -1 4194560 1200 0 0 0 15 4 0 0 20 0 12 0 987654 1000000 500 "
      "18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 1 0 0 0 0 0");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->parent, 77);
  EXPECT_EQ(full->startTicks, 987654u);
  auto cut = parseProcStat("123 (WebKitNetworkPr) S 77 123 77 0 -1");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->startTicks, 0u);
}

// Only a network process from at least a second before the wake was seen is
// ended: a younger one may still be starting, and WebKit ends the whole
// program when a process it starts dies before it reports in.
TEST(Wake, EndsOnlyNetworkProcessesFromBeforeTheWake) {
  const struct {
    uint64_t start, seen;
    bool end;
  } cases[] = {
      {1000, 5000, true},   // long before
      {4900, 5000, true},   // exactly a second before
      {4901, 5000, false},  // just started
      {5200, 5000, false},  // started after the wake was seen
      {0, 5000, false},     // start unknown
  };
  for (const auto& c : cases) EXPECT_EQ(startedBeforeWake(c.start, c.seen, 100), c.end) << c.start;
}

TEST(ProcScan, FindsOnlyDirectChildrenWithTheName) {
  test::TempDir proc;
  auto entry = [&](const std::string& name, const std::string& stat) {
    std::filesystem::create_directories(proc / name);
    test::writeFile(proc / name + "/stat", stat);
  };
  entry("10", "10 (WebKitNetworkPr) S 1 10");
  entry("11", "11 (WebKitNetworkPr) S 1 11");
  entry("12", "12 (WebKitWebProces) S 1 12");
  entry("13", "13 (WebKitNetworkPr) S 2 13");   // another parent
  entry("14", "14 (my (WebKit) tool) S 1 14");  // another name
  entry("15", "15 (garbage");
  entry("16", "");
  entry("self", "1 (WebKitNetworkPr) S 1 1");
  std::filesystem::create_directories(proc / "17");  // ended during the scan: no stat
  test::writeFile(proc / "not-a-pid", "");
  entry("18", "18 (WebKitNetworkPr) S 1 18");
  ::chmod((proc / "18/stat").c_str(), 0);  // unreadable (unless root)

  auto sorted = [](std::vector<pid_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  auto network = sorted(childrenNamed(proc.path(), 1, "WebKitNetworkPr"));
  if (::geteuid() == 0) network.erase(std::remove(network.begin(), network.end(), 18), network.end());
  EXPECT_EQ(network, (std::vector<pid_t>{10, 11}));
  auto webkit = sorted(childrenNamed(proc.path(), 1, "WebKit"));
  webkit.erase(std::remove(webkit.begin(), webkit.end(), 18), webkit.end());
  EXPECT_EQ(webkit, (std::vector<pid_t>{10, 11, 12}));
  EXPECT_TRUE(childrenNamed(proc / "missing", 1, "WebKit").empty());
}

}  // namespace
}  // namespace wv::shell
