/*
 * Checks how the watchdog judges the hub, first piece by piece and then as a whole. The verdict
 * rests on up to three observations taken in order: whether the control socket answers with JSON,
 * whether the state file names a linked device, and what systemctl says of the unit. The early
 * tests feed plain values and strings to the deciding and parsing functions. The later ones use a
 * fake hub on a real socket, files in temporary folders and a stub systemctl found through PATH,
 * and ProbeHubWhole runs all of these together through probeHub.
 */
#include "app/watchdog/probe.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "stubs.h"
#include "tests/fakes/fakehub.h"
#include "tests/support/desktop.h"

using namespace wv::app;
using namespace std::chrono_literals;
using wv::test::FakeHub;
using wv::test::HubReply;
using wv::test::readFile;
using wv::test::ScopedEnv;
using wv::test::stubProgram;
using wv::test::TempDir;
using wv::test::writeFile;

TEST(ProbeDecision, TableStopsAtTheFirstRowThatApplies) {
  struct Case {
    bool answers, linked;
    const char* unit;
    HubHealth want;
    int asked;  // observations consulted: 1 answers, 2 + linked, 3 + unit state
  } cases[] = {
      {true, true, "failed", kHubHealthy, 1},   {false, false, "failed", kHubIgnored, 2},
      {false, true, "", kHubIgnored, 3},        {false, true, "inactive", kHubIgnored, 3},
      {false, true, "active", kHubDown, 3},     {false, true, "failed", kHubDown, 3},
      {false, true, "activating", kHubDown, 3}, {false, true, "deactivating", kHubDown, 3},
      {false, true, "Inactive", kHubDown, 3},  // systemd's word, exactly
  };
  for (const auto& c : cases) {
    int asked = 0;
    // Each observation is a callback that counts itself before it returns, so the test sees which
    // ones were skipped. For {false, false, "failed"}, answers makes it 1 and linked makes it 2;
    // the result is then kHubIgnored and the unit is never asked about.
    HubHealth got = decideHubHealth({[&] { return ++asked, c.answers; }, [&] { return ++asked, c.linked; },
                                     [&] { return ++asked, std::string(c.unit); }});
    EXPECT_EQ(got, c.want) << c.answers << c.linked << c.unit;
    EXPECT_EQ(asked, c.asked) << c.answers << c.linked << c.unit;
  }
}

// What the value says is irrelevant: an error object, 42 or null all show that something speaks
// JSON. Whitespace around the value is fine, but a second value or trailing text is not.
TEST(ProbeAnswers, OneWellFormedJsonValueCounts) {
  for (const char* yes : {"{\"ok\":true,\"result\":{}}\n", "{\"ok\":false,\"error\":\"broken\"}\n", "42\n",
                          "  null \r\n", "{\"ok\":true}"})
    EXPECT_TRUE(isOneJsonValue(yes)) << yes;
  for (const char* no : {"", "\n", "not json\n", "{\"ok\":tr", "{\"ok\":true}{\"ok\":true}\n", "{} x\n"})
    EXPECT_FALSE(isOneJsonValue(no)) << no;
}

class ProbeHubSocket : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir's path, so it must stay declared after dir.
  FakeHub hub{dir.path()};
  bool answers(std::chrono::milliseconds deadline = 2s) { return hubAnswersAt(hub.socketPath(), deadline); }
};

TEST_F(ProbeHubSocket, AnErrorAnswerStillAnswers) {
  hub.on("app.info", HubReply::raw("{\"ok\":false,\"error\":\"not ready\"}"));
  EXPECT_TRUE(answers());
  // Compares the whole list, so the probe must send exactly one request, with these bytes and the
  // closing newline.
  EXPECT_EQ(hub.requests(), std::vector<std::string>{"{\"args\":{},\"op\":\"app.info\"}\n"});
}

TEST_F(ProbeHubSocket, AnswerWithoutNewlineIsJudgedAsItArrived) {
  hub.on("app.info", HubReply::raw("{\"ok\":true}", HubReply::Mode::kNoNewline));
  EXPECT_TRUE(answers());
}

TEST_F(ProbeHubSocket, GarbageOrSilenceIsNoAnswer) {
  // Three ways to fail: a full line that isn't JSON, a connection closed without an answer, and
  // JSON cut off in the middle. The last differs from the test above only in being incomplete, so
  // a missing newline alone is not what rejects it.
  for (const auto& reply : {HubReply::raw("hello there"), HubReply::raw("", HubReply::Mode::kCloseEarly),
                            HubReply::raw("{\"ok\":tr", HubReply::Mode::kNoNewline)}) {
    hub.on("app.info", reply);
    EXPECT_FALSE(answers()) << reply.line;
  }
}

TEST_F(ProbeHubSocket, AHubThatNeverAnswersCountsAsDownAtTheDeadline) {
  hub.on("app.info", HubReply::raw("", HubReply::Mode::kHang));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(answers(300ms));
  // Far looser than the 300ms deadline so that a slow machine still passes, but a probe that
  // waited for the hanging hub would not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ProbeHubSocketMissing, NoSocketIsNoAnswer) {
  TempDir dir;
  EXPECT_FALSE(hubAnswersAt(dir / "control.sock", 1s));
}

// Linked means a top-level object whose device is an object with a non-empty string for both id
// and token. In the duplicate case the token is first "t1" and then "", so the empty one counts
// and the result is false.
TEST(ProbeLinked, StateFileShapes) {
  struct Case {
    const char* json;
    bool linked;
  } cases[] = {
      {R"({"device":{"id":"d1","token":"t1"}})", true},
      {R"({"version":"1","device":{"id":"d1","token":"t1","name":"x"},"other":[1]})", true},
      {R"({"DEVICE":{"Id":"d1","TOKEN":"t1"}})", true},              // names without regard to case
      {R"({"device":{"id":"d1","token":""}})", false},               // empty token
      {R"({"device":{"id":"d1"}})", false},                          // missing token
      {R"({"device":{"id":"d1","token":"t1","token":""}})", false},  // later duplicate wins
      {R"({"device":{"id":"","token":"t1"}})", false},
      {R"({"device":{"id":7,"token":"t1"}})", false},  // wrong type
      {R"({"device":{"id":"d1","token":["t1"]}})", false},
      {R"({"device":"d1"})", false},
      {R"({"device":null})", false},
      {R"({})", false},
      {R"([{"device":{"id":"d1","token":"t1"}}])", false},
      {R"({"device":{"id":"d1","tok)", false},  // half written
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stateNamesDevice(c.json), c.linked) << c.json;
}

TEST(ProbeLinked, StateFileOnDisk) {
  TempDir dir;
  const std::string state = dir / "state.json";
  EXPECT_FALSE(hubLinkedIn(state));  // missing

  writeFile(state, R"({"device":{"id":"d1","token":"t1"}})");
  EXPECT_TRUE(hubLinkedIn(state));

  writeFile(state, R"({"device":{"id":"d1","to)");  // caught half written
  EXPECT_FALSE(hubLinkedIn(state));

  // Large but plausible: padding members the probe ignores.
  std::string padded = R"({"pad":")" + std::string(1 << 20, 'x') + R"(","device":{"id":"d1","token":"t1"}})";
  // The padding is 1,048,576 bytes and stands before the device, so a reader that gave up early
  // would miss the link.
  writeFile(state, padded);
  EXPECT_TRUE(hubLinkedIn(state));

  // Past the cap it is not a state file the hub wrote; it must not be slurped whole.
  std::string huge =
      R"({"pad":")" + std::string(kStateFileCap, 'x') + R"(","device":{"id":"d1","token":"t1"}})";
  // The padding alone fills the cap, and the JSON around it goes past it. The content would
  // otherwise count as linked, so only the size can turn the answer to false.
  writeFile(state, huge);
  EXPECT_FALSE(hubLinkedIn(state));

  EXPECT_FALSE(hubLinkedIn(dir.path()));  // a directory where the file should be
}

// A state is returned only if the last LoadState is exactly "loaded"; otherwise the result is
// empty. Values keep their trailing spaces, which is why "loaded " is refused while "active "
// comes back as it stands.
TEST(ProbeUnit, ShowOutputParsing) {
  struct Case {
    const char* output;
    const char* state;
  } cases[] = {
      {"LoadState=loaded\nActiveState=active\n", "active"},
      {"ActiveState=failed\nLoadState=loaded\n", "failed"},  // order does not matter
      {"LoadState=loaded\nActiveState=activating", "activating"},
      {"LoadState=loaded\nActiveState=inactive\n", "inactive"},
      {"LoadState=not-found\nActiveState=inactive\n", ""},
      {"LoadState=loaded\n", ""},                                                // loaded, no active state
      {"LoadState=loaded\nActiveState=active\nActiveState=failed\n", "failed"},  // later wins
      {"LoadState=loaded\nLoadState=masked\nActiveState=active\n", ""},
      {"LoadState=loaded \nActiveState=active\n", ""},  // lines are not trimmed
      {"LoadState=loaded\nActiveState=active \n", "active "},
      {"junk\n\n==\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unitStateFromShow(c.output), c.state) << c.output;
}

class ProbeSystemctl : public ::testing::Test {
 protected:
  TempDir bin;
  const std::string argsLog = bin / "args.log";
  ScopedEnv env;
  // The temporary folder comes first so that the stub wins over a real systemctl; the system
  // folders stay so that the stub's script can find commands such as sleep.
  void SetUp() override { env.set("PATH", bin.path() + ":/usr/bin:/bin"); }
  void stub(const std::string& body) {
    // Recording goes before the body because a body may exit or exec, and nothing after it would
    // run.
    stubProgram(bin.path(), "systemctl", wv::test::recordArgs(argsLog) + body);
  }
};

TEST_F(ProbeSystemctl, AsksWithTheExactArgumentsAndReadsTheAnswer) {
  struct Case {
    const char* body;
    const char* state;
  } cases[] = {
      {"printf 'LoadState=loaded\\nActiveState=active\\n'\n", "active"},
      {"printf 'LoadState=loaded\\nActiveState=inactive\\n'\n", "inactive"},
      {"printf 'LoadState=loaded\\nActiveState=failed\\n'\n", "failed"},
      {"printf 'LoadState=loaded\\nActiveState=activating\\n'\n", "activating"},
      {"printf 'LoadState=not-found\\nActiveState=inactive\\n'\n", ""},
      {"printf 'LoadState=loaded\\n'\n", ""},
      {"printf 'LoadState=loaded\\nActiveState=active\\n'; exit 1\n", ""},  // non-zero exit
      {"echo 'Failed to connect to bus' >&2; exit 1\n", ""},
  };
  for (const auto& c : cases) {
    stub(c.body);
    EXPECT_EQ(hubUnitState(), c.state) << c.body;
  }
  // The log is not cleared between cases, so it must hold this block eight times, once per case.
  // That also shows systemctl ran exactly once for each question.
  std::string each = "show\nwrenvale-hub\n-p\nLoadState\n-p\nActiveState\n--\n", all;
  for (std::size_t i = 0; i < std::size(cases); ++i) all += each;
  EXPECT_EQ(readFile(argsLog), all);
}

TEST_F(ProbeSystemctl, AHangingSystemctlIsKilledAtTheLimit) {
  // exec keeps the shell's process id, so the id written to the file is that of the sleep itself,
  // the process that has to be gone afterwards.
  stub("echo $$ > '" + bin.path() + "/pid'\nexec sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hubUnitStateWithin(300ms), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  pid_t pid = std::stoi(readFile(bin / "pid"));
  // Signal 0 sends nothing and only tests whether the process exists. A killed child that was not
  // yet reaped still exists, so this waits for the reaping too.
  EXPECT_TRUE(wv::test::waitFor([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(ProbeSystemctl, MissingSystemctl) {
  // No stub was written and the system folders are off PATH, so no systemctl can be found, not
  // even the machine's own.
  env.set("PATH", bin.path());
  EXPECT_EQ(hubUnitState(), "");
}

// probeHub as a whole: the state directory from WRENVALE_STATE, systemctl from PATH.
class ProbeHubWhole : public ProbeSystemctl {
 protected:
  TempDir state;
  void SetUp() override {
    // The base sets PATH; without this call the tests would ask the machine's real systemctl.
    ProbeSystemctl::SetUp();
    env.set("WRENVALE_STATE", state.path());
  }
  void linked() { writeFile(state / "state.json", R"({"device":{"id":"d1","token":"t1"}})"); }
  // The log is never emptied, so a false result means something only before the first systemctl
  // run of a test.
  bool systemctlAsked() { return !readFile(argsLog).empty(); }
};

TEST_F(ProbeHubWhole, AnsweringHubIsHealthyWithoutAskingFurther) {
  FakeHub hub(state.path());
  hub.on("app.info", HubReply::raw("{\"ok\":false,\"error\":\"x\"}"));
  linked();
  // Linked and failed would mean kHubDown if the hub were silent, so the healthy verdict can only
  // come from its answer, even though that answer is an error.
  stub("printf 'LoadState=loaded\\nActiveState=failed\\n'\n");
  EXPECT_EQ(probeHub(), kHubHealthy);
  EXPECT_FALSE(systemctlAsked());
}

TEST_F(ProbeHubWhole, SilentHubIsJudgedByStateFileAndUnit) {
  // No fake hub runs yet, so there is no socket in the state folder and the first observation is
  // always negative here.
  stub("printf 'LoadState=loaded\\nActiveState=failed\\n'\n");
  EXPECT_EQ(probeHub(), kHubIgnored);  // not linked
  EXPECT_FALSE(systemctlAsked());

  linked();
  EXPECT_EQ(probeHub(), kHubDown);
  EXPECT_TRUE(systemctlAsked());

  stub("printf 'LoadState=loaded\\nActiveState=inactive\\n'\n");
  EXPECT_EQ(probeHub(), kHubIgnored);  // stopped on purpose

  {
    // The link written earlier still holds. "<html>" is not JSON, so it counts as no answer, and
    // the active unit then makes the verdict kHubDown.
    FakeHub garbage(state.path());
    garbage.on("app.info", HubReply::raw("<html>"));
    stub("printf 'LoadState=loaded\\nActiveState=active\\n'\n");
    EXPECT_EQ(probeHub(), kHubDown);  // runs, but does not serve
  }
}
