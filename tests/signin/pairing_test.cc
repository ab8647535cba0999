// Pairing against a stand-in `wrenvale` tool put first on PATH.
#include "app/signin/pairing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/envfile.h"
#include "tests/fakes/notifications.h"
#include "tests/support/desktop.h"

namespace wv::app {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::waitFor;
using test::writeFile;

const std::vector<std::string> kDirect = {"wrenvale", "pair", "--open", "--in-app"};

TEST(PairingCommandTest, DirectOrElevated) {
  // The arguments are the hub's user, the current user, the effective user id and the path of
  // pkexec. An unnamed hub user counts as the current one.
  EXPECT_EQ(pairingCommand("", "ann", 1000, "/usr/bin/pkexec").value(), kDirect);
  EXPECT_EQ(pairingCommand("ann", "ann", 1000, "/usr/bin/pkexec").value(), kDirect);
  // Root needs no elevation, so another hub user and a missing pkexec do not matter.
  EXPECT_EQ(pairingCommand("hub", "ann", 0, "").value(), kDirect);
  EXPECT_EQ(pairingCommand("hub", "ann", 1000, "/usr/bin/pkexec").value(),
            (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/wrenvale", "pair", "--open", "--in-app"}));
  auto none = pairingCommand("hub", "ann", 1000, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the hub runs as “hub” — run “sudo wrenvale pair” once");
  // The names are compared byte for byte.
  EXPECT_FALSE(pairingCommand("Ann", "ann", 1000, ""));
}

TEST(PairingLinkTest, FindsTheFirstLinkInALine) {
  struct Case {
    std::string line;
    std::optional<std::string> link;
  };
  // A link needs http or https, the mark "/pair#" and at least one character after it, and it runs
  // up to the next white space. A second mark inside the same word therefore belongs to the first
  // link.
  const std::vector<Case> cases = {
      {"Open https://app.example.test/pair#code-1 to link", "https://app.example.test/pair#code-1"},
      {"http://127.0.0.1:9/x/pair#a", "http://127.0.0.1:9/x/pair#a"},
      {"a https://h/pair#1 and https://h/pair#2", "https://h/pair#1"},
      {"https://h/pair#1\tafter tab", "https://h/pair#1"},
      {"https://h/a/pair#x/pair#y", "https://h/a/pair#x/pair#y"},
      {"https://h/pair# nothing after the mark", std::nullopt},
      {"https://h/pairing#abc", std::nullopt},
      {"ftp://h/pair#abc", std::nullopt},
      {"no link here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pairingLink(c.line), c.link) << c.line;
}

TEST(PairedOriginTest, OriginIsThePartBeforePair) {
  EXPECT_EQ(pairedOrigin("https://app.example.test/pair#x"), "https://app.example.test");
  // The cut is made at the first "/pair#", so a second one in the fragment does not lengthen the
  // origin.
  EXPECT_EQ(pairedOrigin("http://127.0.0.1:8080/pair#a/pair#b"), "http://127.0.0.1:8080");
  EXPECT_EQ(pairedOrigin("http://example.test/pair#x"), std::nullopt);  // plain http away from loopback
  EXPECT_EQ(pairedOrigin("https://h.test/sub/pair#x"), std::nullopt);   // a path is no origin
}

// A temp dir first on PATH with a stand-in `wrenvale` (and optionally
// `pkexec`), and an env file naming the hub user.
class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath = getEnv("PATH");
    ::setenv("PATH", (dir.path() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("USER", "ann", 1);
  }
  void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

  // `body` is shell; $MARK is a folder for files the script leaves behind.
  void tool(const std::string& name, const std::string& body) {
    // The script records its process id before the body runs. A body that uses exec keeps that id,
    // so reaped() follows the right process.
    writeFile(dir / name,
              "#!/bin/sh\nMARK='" + dir.path() + "'\necho $$ > \"$MARK/" + name + ".pid\"\n" + body, 0755);
  }
  void hubUser(const std::string& user) { writeFile(dir / "user.env", "WRENVALE_USER=" + user + "\n"); }
  // The runs are kept to the end of the test, as the instance keeps its run.
  Result<std::string> pair(std::chrono::milliseconds limit = 10s, uid_t euid = 1000) {
    auto [link, run] = startPairingWith(dir / "user.env", euid, limit);
    // Destroying a run ends its tool, so dropping it here would kill scripts that are expected to
    // go on after the link.
    runs.push_back(std::move(run));
    return link;
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir / name); }
  // The tool's process is gone for good: ended and reaped.
  bool reaped(const std::string& name) {
    std::string pid = readFile(dir / (name + ".pid"));
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    // An ended process that nobody has waited for still has its /proc entry, so a missing entry
    // shows that it was reaped. An empty id means the tool never recorded one and counts as not
    // reaped.
    return !pid.empty() && !std::filesystem::exists("/proc/" + pid);
  }

  TempDir dir;
  std::string oldPath;
  // Declared after dir, so the runs are destroyed first and their tools end before the directory
  // object goes.
  std::vector<PairingRunPtr> runs;
};

TEST_F(PairingTest, LinkOnStandardErrorIsFoundAndTheToolRunsOn) {
  tool("wrenvale",
       "echo \"$@\" > \"$MARK/args\"\n"
       "echo 'Starting pairing'\n"
       "echo 'Open https://app.example.test/pair#k3y in your browser' >&2\n"
       "echo 'https://app.example.test/pair#second'\n"
       "/bin/sleep 0.5\n"
       "touch \"$MARK/finished\"\n");
  auto link = pair();
  ASSERT_TRUE(link) << link.error().message;
  // The link on standard error came first, so it wins over the later one on standard output. Both
  // streams are searched.
  EXPECT_EQ(*link, "https://app.example.test/pair#k3y");
  EXPECT_EQ(readFile(dir / "args"), "pair --open --in-app\n");
  // The script sleeps half a second before this mark, so its absence shows that the link was
  // returned without waiting for the tool to end.
  EXPECT_FALSE(exists("finished"));
  EXPECT_TRUE(waitFor([&] { return exists("finished"); }));
  EXPECT_TRUE(waitFor([&] { return reaped("wrenvale"); }));
}

TEST_F(PairingTest, ToolThatEndsWithoutALinkGivesItsLastThreeLines) {
  struct Case {
    std::string name, body, message;
  };
  // The message joins the last three lines of both streams with spaces. Carriage returns are
  // removed and an unfinished last line counts, so one to five gives "three four five". Control
  // and non-UTF-8 bytes pass through unchanged. In the last case the 70000 letters have no line
  // end, so the link sits at the end of that same line and is not found.
  const std::vector<Case> cases = {
      {"five lines", "printf 'one\\ntwo\\r\\nthree\\n' \nprintf 'four\\r\\n' >&2\nprintf 'five'\n",
       "the pairing ended without a link: three four five"},
      {"two lines", "echo 'only'\necho 'two' >&2\nexit 3\n", "the pairing ended without a link: only two"},
      {"nothing", "exit 1\n", "the pairing ended without a link: "},
      {"garbage", "printf '\\001\\377\\376 \\033[31m\\000x\\n'\n",
       std::string("the pairing ended without a link: \x01\xff\xfe \x1b[31m") + std::string(1, '\0') + "x"},
      {"link after an over-long line",
       "head -c 70000 /dev/zero | tr '\\0' a\necho ' https://h/pair#late'\n"
       // The rest is drained, so the tool is not stuck on a full pipe.
       "head -c 2000000 /dev/zero | tr '\\0' '\\n'\n",
       "the pairing ended without a link: "},
  };
  for (const auto& c : cases) {
    tool("wrenvale", c.body);
    auto link = pair();
    ASSERT_FALSE(link) << c.name << ": " << *link;
    EXPECT_EQ(link.error().message, c.message) << c.name;
  }
}

TEST_F(PairingTest, LinkAfterTheLimitIsATimeOutAndTheToolIsLeftRunning) {
  tool("wrenvale",
       "/bin/sleep 3\n"
       "echo 'https://app.example.test/pair#late'\n"
       "touch \"$MARK/finished\"\n");
  auto begin = std::chrono::steady_clock::now();
  auto link = pair(300ms);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "the pairing page did not come in time — is this computer online?");
  // Below the script's three seconds of sleep, so the call must have returned at its own limit and
  // not at the tool's end.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms);
  EXPECT_TRUE(waitFor([&] { return exists("finished"); }));
  EXPECT_TRUE(waitFor([&] { return reaped("wrenvale"); }));
}

TEST_F(PairingTest, EndingTheRunEndsTheTool) {
  // With exec the sleep takes over the shell's process id, so the recorded process is the one that
  // has to be ended.
  tool("wrenvale", "echo 'https://h.test/pair#x'\nexec /bin/sleep 60\n");
  // Called directly because pair() would keep the run until the end of the test.
  auto [link, run] = startPairingWith(dir / "user.env", 1000, 10s);
  ASSERT_TRUE(link) << link.error().message;
  run.reset();
  // Checked without waiting: destroying the run must return only after the tool has been reaped.
  EXPECT_TRUE(reaped("wrenvale"));
}

TEST_F(PairingTest, SilentToolThatNeverEndsIsATimeOut) {
  // Two seconds stand for "never" here, being well beyond the 200 ms limit.
  tool("wrenvale", "exec /bin/sleep 2\n");
  auto link = pair(200ms);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "the pairing page did not come in time — is this computer online?");
}

TEST_F(PairingTest, HubOfAnotherUserGoesThroughPkexec) {
  hubUser("wrenvale-hub");
  tool("pkexec", "echo \"$@\" > \"$MARK/args\"\necho 'https://h.test/pair#elevated'\n");
  tool("wrenvale", "touch \"$MARK/direct\"\n");
  auto link = pair();
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(*link, "https://h.test/pair#elevated");
  EXPECT_EQ(readFile(dir / "args"), "/usr/bin/wrenvale pair --open --in-app\n");
  EXPECT_FALSE(exists("direct"));
}

TEST_F(PairingTest, HubOfAnotherUserWithoutPkexec) {
  hubUser("wrenvale-hub");
  ::setenv("PATH", dir.path().c_str(), 1);
  // PATH now holds just the test's folder, so a pkexec installed on the system is not found. The
  // script still works, as /bin/sh is named in full and echo is built into the shell.
  tool("wrenvale", "echo 'https://h.test/pair#direct'\n");
  auto link = pair();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "the hub runs as “wrenvale-hub” — run “sudo wrenvale pair” once");
  // The script writes this file first, so its absence shows that the tool was not started at all.
  EXPECT_FALSE(exists("wrenvale.pid"));

  // As root the tool runs directly.
  link = pair(10s, 0);
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(*link, "https://h.test/pair#direct");
}

TEST_F(PairingTest, HubOfThisUserRunsDirectly) {
  hubUser("ann");
  tool("pkexec", "touch \"$MARK/elevated\"\n");
  tool("wrenvale", "echo 'https://h.test/pair#direct'\n");
  auto link = pair();
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(*link, "https://h.test/pair#direct");
  EXPECT_FALSE(exists("elevated"));
}

TEST_F(PairingTest, MissingToolGivesTheSystemsMessage) {
  ::setenv("PATH", dir.path().c_str(), 1);
  auto link = pair();
  ASSERT_FALSE(link);
  // Looks for the tool's name alone, since the rest of the wording comes from the system.
  EXPECT_NE(link.error().message.find("wrenvale"), std::string::npos) << link.error().message;
}

TEST(LinkingFailedTest, TheNoticeCarriesTheMessageMadeValidAndNoAction) {
  test::SessionBus bus;
  // The service announces support for actions, so their absence in the call is the notifier's
  // choice and not a missing capability.
  test::FakeNotifications service(bus.address(), {"actions"});
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // Created after the bus address is set in the environment, so that it can find the fake service
  // there.
  Notifier notifier;
  // The tool's own output can hold bytes that are no UTF-8.
  tellLinkingFailed(notifier, "the pairing ended without a link: caf\xe9 closed");
  auto call = service.waitForCall(1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->title, "Wrenvale could not link this computer");
  // The lone byte 0xE9 is not valid UTF-8 and is replaced by U+FFFD, while the text around it
  // stays.
  EXPECT_EQ(call->body, "the pairing ended without a link: caf\uFFFD closed");
  EXPECT_TRUE(call->actions.empty());
  // 1 is normal urgency in the desktop notification specification.
  EXPECT_EQ(call->urgency, 1);
  EXPECT_EQ(call->desktopEntry, "com.wrenvale.Desktop");
}

}  // namespace
}  // namespace wv::app
