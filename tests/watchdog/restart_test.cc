#include "app/watchdog/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/watchdog/help.h"
#include "stubs.h"
#include "tests/support/desktop.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace wv::app;
using namespace std::chrono_literals;
using wv::test::FakeNotifications;
using wv::test::modeOf;
using wv::test::NotifyCall;
using wv::test::readFile;
using wv::test::ScopedEnv;
using wv::test::SessionBus;
using wv::test::StandInsTest;
using wv::test::StderrTo;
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

// The give-up notice through a stand-in notification service on a bus of
// its own, with the stand-in browser.
class HubDownNotice : public StandInsTest {
 protected:
  SessionBus bus;
  void SetUp() override {
    StandInsTest::SetUp();
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  }
  // Shows the notice; the Notify call that reached the service.
  NotifyCall show(FakeNotifications& service, Notifier& notifier) {
    // Counted first: the call may come in before the count is read.
    const std::size_t next = service.calls().size() + 1;
    tellHubDown(notifier);
    auto call = service.waitForCall(next);
    EXPECT_TRUE(call);
    return call.value_or(NotifyCall{});
  }
  const std::string page = home / ".local/share/wrenvale-app/hub-not-running.html";
};

TEST_F(HubDownNotice, HelpOpensThePageWithTheTokenThatCameWithIt) {
  FakeNotifications service(bus.address(), {"actions", "body"});
  Notifier notifier;
  NotifyCall call = show(service, notifier);
  EXPECT_EQ(call.title, kHubDownTitle);
  EXPECT_EQ(call.body, kHubDownBody);
  EXPECT_EQ(call.icon, "wrenvale");
  EXPECT_EQ(call.actions, (std::vector<std::string>{"help", "Help"}));
  EXPECT_EQ(call.urgency, 2);
  EXPECT_EQ(call.desktopEntry, "com.wrenvale.Desktop");

  service.sendToken(call.id, "kwin-42_TIME7");
  service.invokeAction(call.id, "help");
  ASSERT_TRUE(waitFor([&] { return !readFile(openLog).empty(); }));
  EXPECT_EQ(readFile(openLog), opened(page, "kwin-42_TIME7"));
  EXPECT_EQ(readFile(page), hubHelpPage());
}

TEST_F(HubDownNotice, OnlyHelpOnAnOpenNoticeOfOursOpensThePage) {
  FakeNotifications service(bus.address(), {"actions"});
  Notifier notifier;
  // Closed (expired or dismissed), then clicked all the same: the wait ended.
  NotifyCall closed = show(service, notifier);
  service.close(closed.id, 1);
  service.invokeAction(closed.id, "help");
  // Another action, and Help on a notification that is not ours.
  NotifyCall other = show(service, notifier);
  service.invokeAction(other.id, "default");
  service.invokeAction(other.id + 100, "help");
  // Help without a token opens the page without one; a token sent for
  // another notification is not taken.
  NotifyCall last = show(service, notifier);
  service.sendToken(other.id + 100, "stray");
  service.invokeAction(last.id, "help");
  ASSERT_TRUE(waitFor([&] { return !readFile(openLog).empty(); }));
  // Signals come in the order sent, so the earlier ones were handled before.
  EXPECT_EQ(readFile(openLog), opened(page, "-"));
}

// A notification service that restarts starts its ids afresh: its answer
// for an id of the old one's is not about our notification.
TEST_F(HubDownNotice, AServiceThatRestartedCannotActOnTheOldNotice) {
  Notifier notifier;
  wv::test::BusPeer watcher(bus.address());
  NotifyCall old;
  {
    FakeNotifications service(bus.address(), {"actions"});
    old = show(service, notifier);
  }
  ASSERT_TRUE(waitFor([&] { return !watcher.nameHasOwner("org.freedesktop.Notifications"); }));
  FakeNotifications service(bus.address(), {"actions"});
  service.sendToken(old.id, "stale");
  service.invokeAction(old.id, "help");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(readFile(openLog), "") << "the new service ran the old notice's help";
  // The new service's own notice, with the same id, works as ever.
  NotifyCall fresh = show(service, notifier);
  EXPECT_EQ(fresh.id, old.id);
  service.sendToken(fresh.id, "t-new");
  service.invokeAction(fresh.id, "help");
  ASSERT_TRUE(waitFor([&] { return !readFile(openLog).empty(); }));
  EXPECT_EQ(readFile(openLog), opened(page, "t-new"));
}

// A notice with several actions offers them all in order; the one chosen
// runs, with its token, and nothing more runs for that notification.
TEST_F(HubDownNotice, OfSeveralActionsOnlyTheChosenOneRunsAndOnlyOnce) {
  FakeNotifications service(bus.address(), {"actions"});
  Notifier notifier;
  std::mutex mu;
  std::vector<std::string> ran;
  auto record = [&](const std::string& key) {
    return [&, key](const std::string& token) {
      std::lock_guard lock(mu);
      ran.push_back(key + " " + token);
    };
  };
  auto taken = [&] {
    std::lock_guard lock(mu);
    return ran;
  };
  notifier.show({.title = "Saved",
                 .body = "b",
                 .actions = {{.key = "open", .label = "Open", .run = record("open")},
                             {.key = "show", .label = "Show in folder", .run = record("show")}},
                 .fallbackBody = "f"});
  auto call = service.waitForCall(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->actions, (std::vector<std::string>{"open", "Open", "show", "Show in folder"}));
  EXPECT_EQ(call->body, "b");
  service.sendToken(call->id, "kwin-42_TIME7");
  service.invokeAction(call->id, "show");
  service.invokeAction(call->id, "open");
  // A later notice's action: the signals before it were handled by then.
  notifier.show({.title = "Later", .actions = {{.key = "go", .label = "Go", .run = record("later")}}});
  auto later = service.waitForCall(2);
  ASSERT_TRUE(later);
  service.invokeAction(later->id, "go");
  ASSERT_TRUE(waitFor([&] { return taken().size() >= 2; }));
  EXPECT_EQ(taken(), (std::vector<std::string>{"show kwin-42_TIME7", "later "}));
}

TEST_F(HubDownNotice, AServiceWithoutActionsGetsTheFallbackText) {
  FakeNotifications service(bus.address(), {"body", "persistence"});
  Notifier notifier;
  NotifyCall call = show(service, notifier);
  EXPECT_EQ(call.body, kHubDownFallbackBody);
  EXPECT_TRUE(call.actions.empty());
  EXPECT_EQ(call.urgency, 2);
  EXPECT_EQ(call.desktopEntry, "com.wrenvale.Desktop");
}

TEST_F(HubDownNotice, NoServiceIsOneLogLine) {
  TempDir logs;
  {
    StderrTo err(logs / "err");
    Notifier notifier;
    tellHubDown(notifier);
    ASSERT_TRUE(waitFor([&] { return !readFile(logs / "err").empty(); }));
  }
  const std::string log = readFile(logs / "err");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(
      log.find(
          "notifications: no notification service answers, so “Wrenvale hub isn't running” is not shown"),
      std::string::npos)
      << log;
}

TEST_F(HubDownNotice, ANotifierThatGoesEndsItsWaits) {
  FakeNotifications service(bus.address(), {"actions"});
  auto notifier = std::make_unique<Notifier>();
  NotifyCall first = show(service, *notifier);
  notifier.reset();
  service.invokeAction(first.id, "help");
  // A new notifier's notice shows that the old one's answer went nowhere.
  notifier = std::make_unique<Notifier>();
  NotifyCall second = show(service, *notifier);
  service.sendToken(second.id, "t2");
  service.invokeAction(second.id, "help");
  ASSERT_TRUE(waitFor([&] { return !readFile(openLog).empty(); }));
  EXPECT_EQ(readFile(openLog), opened(page, "t2"));
}
