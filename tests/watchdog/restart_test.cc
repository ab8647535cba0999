#include "app/watchdog/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/watchdog/help.h"
#include "stubs.h"
#include "tests/support/desktop.h"

using namespace wv::app;
using namespace std::chrono_literals;
using wv::test::modeOf;
using wv::test::readFile;
using wv::test::recordArgs;
using wv::test::ScopedEnv;
using wv::test::StandInsTest;
using wv::test::stubProgram;
using wv::test::TempDir;
using wv::test::waitFor;
using wv::test::writeFile;

class RestartRequest : public ::testing::Test {
 protected:
  TempDir helper;
  ScopedEnv env;
  const std::string update = helper / "update";
  const std::string file = update + "/restart-hub";
  mode_t oldMask = 0;
  void SetUp() override {
    env.set("WRENVALE_HELPER_DIR", helper.path());
    ::mkdir(update.c_str(), 0755);
    oldMask = ::umask(022);
  }
  void TearDown() override { ::umask(oldMask); }
};

TEST(RestartHelperDir, EnvironmentOrDefault) {
  ScopedEnv env;
  env.set("WRENVALE_HELPER_DIR", std::nullopt);
  EXPECT_EQ(restartRequestPath(), "/var/lib/wrenvale/update/restart-hub");
  env.set("WRENVALE_HELPER_DIR", "");
  EXPECT_EQ(restartRequestPath(), "/var/lib/wrenvale/update/restart-hub");
  env.set("WRENVALE_HELPER_DIR", "/srv/helper");
  EXPECT_EQ(restartRequestPath(), "/srv/helper/update/restart-hub");
}

TEST_F(RestartRequest, WritesAFreshFileEachTime) {
  ASSERT_TRUE(requestHubRestart());
  EXPECT_EQ(readFile(file), "restart\n");
  EXPECT_EQ(modeOf(file), S_IFREG | 0644);

  // A request nobody took away, with other content and bits: replaced anew.
  writeFile(file, "stale request that is longer", 0600);
  ASSERT_TRUE(requestHubRestart());
  EXPECT_EQ(readFile(file), "restart\n");
  EXPECT_EQ(modeOf(file), S_IFREG | 0644);
}

TEST_F(RestartRequest, APlantedLinkIsReplacedNotWrittenThrough) {
  const std::string victim = helper / "victim";
  writeFile(victim, "keep me", 0644);
  ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
  ASSERT_TRUE(requestHubRestart());
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_EQ(modeOf(file), S_IFREG | 0644);
  EXPECT_EQ(readFile(file), "restart\n");
}

TEST_F(RestartRequest, MissingOrDanglingUpdateFolderFailsNamingThePath) {
  ::rmdir(update.c_str());
  auto r = requestHubRestart();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + file + ": No such file or directory");

  ASSERT_EQ(::symlink((helper / "nowhere").c_str(), update.c_str()), 0);
  r = requestHubRestart();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(file), std::string::npos);
  EXPECT_EQ(modeOf(helper / "nowhere"), 0u);  // nothing created behind the link
}

// The give-up notice, with notify-send and xdg-open stand-ins on PATH.
class HubDownNotice : public StandInsTest {
 protected:
  const std::string notifyLog = bin / "notify.log";
  std::string withHelp() {
    return "-u\ncritical\n-i\nwrenvale\n-A\nhelp=Help\n--wait\n" + std::string(kHubDownTitle) + "\n" +
           std::string(kHubDownBody) + "\n--\n";
  }
  std::string fallback() {
    return "-u\ncritical\n" + std::string(kHubDownTitle) + "\n" + std::string(kHubDownFallbackBody) +
           "\n--\n";
  }
};

TEST_F(HubDownNotice, HelpChosenOpensTheHelpPage) {
  stubProgram(bin.path(), "notify-send", recordArgs(notifyLog) + "echo ' help'\n");
  tellHubDown();
  EXPECT_EQ(readFile(notifyLog), withHelp());
  ASSERT_TRUE(waitFor([&] { return !readFile(openLog).empty(); }));
  EXPECT_EQ(readFile(openLog), hubHelpPath() + "\n--\n");
  EXPECT_EQ(readFile(hubHelpPath()), hubHelpPage());
}

TEST_F(HubDownNotice, DismissedOrOtherOutputDoesNothingMore) {
  for (const char* out : {"", "echo\n", "echo helpme\n", "echo 2\n"}) {
    stubProgram(bin.path(), "notify-send", recordArgs(notifyLog) + out);
    tellHubDown();
  }
  EXPECT_EQ(readFile(notifyLog), withHelp() + withHelp() + withHelp() + withHelp());
  EXPECT_EQ(modeOf(hubHelpPath()), 0u);
  EXPECT_EQ(readFile(openLog), "");
}

TEST_F(HubDownNotice, NotifySendWithoutActionsGetsTheFallback) {
  // An older notify-send: rejects -A, accepts the plain form.
  stubProgram(bin.path(), "notify-send",
              recordArgs(notifyLog) +
                  "for a in \"$@\"; do [ \"$a\" = -A ] && { echo 'Unknown option -A' >&2; exit 1; }; done\n"
                  "exit 0\n");
  tellHubDown();
  EXPECT_EQ(readFile(notifyLog), withHelp() + fallback());
  EXPECT_EQ(readFile(openLog), "");
}

TEST_F(HubDownNotice, NoNotifySendAtAllEndsQuietly) {
  env.set("PATH", bin.path());
  ::unlink((bin / "xdg-open").c_str());
  tellHubDown();
  EXPECT_EQ(modeOf(hubHelpPath()), 0u);
}
