// The single instance under the real program: several first starts at the
// same moment, an instance that runs out of file descriptors for a while, and
// one that WebKit ends while its page still starts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/harness.h"

namespace wv::test {
namespace {

using namespace std::chrono_literals;

class InstanceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
    hub.emplace(desk.startHub({{"app.info", {{"result", {{"appUrl", web.origin()}, {"linked", true}}}}}}));
  }
  Process run(const std::vector<std::string>& args, const std::string& err = "app.err") {
    return Process(appCommand(args), desk.options(desk.path(err)));
  }
  // A deep link handed off to the running instance opens its place.
  void expectDeepLinkOpens(const std::string& place) {
    EXPECT_EQ(run({"wrenvale://open?to=" + place}, "second.err").wait(30s), 0)
        << readFile(desk.path("second.err"));
    auto hash = web.next("hash");
    ASSERT_TRUE(hash) << readFile(desk.path("app.err"));
    EXPECT_EQ((*hash)["href"], web.origin() + "/#" + place);
  }

  TestDesktop desk;
  TestWebApp web;
  std::optional<Process> hub;
};

TEST_F(InstanceFaults, SimultaneousFirstStartsLeaveOneInstance) {
  for (int starts : {2, 10}) {
    SCOPED_TRACE(std::to_string(starts) + " starts at once");
    std::vector<Process> apps;
    for (int i = 0; i < starts; ++i) apps.push_back(run({}, "app" + std::to_string(i) + ".err"));
    // All but one hand off and end with status 0; that one stays the instance.
    std::vector<std::size_t> running;
    EXPECT_TRUE(waitFor(
        [&] {
          running.clear();
          for (std::size_t i = 0; i < apps.size(); ++i)
            if (apps[i].running()) running.push_back(i);
          return running.size() <= 1;
        },
        60s));
    ASSERT_EQ(running.size(), 1u);
    for (std::size_t i = 0; i < apps.size(); ++i) {
      if (i == running[0]) continue;
      EXPECT_EQ(apps[i].wait(1s), 0) << readFile(desk.path("app" + std::to_string(i) + ".err"));
    }
    ASSERT_TRUE(web.next("load", 60s));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(apps[running[0]].running());
    EXPECT_EQ(visibleWindows(desk.display(), "Wrenvale").size(), 1u);
    // The socket file is the instance's own: a later start reaches it.
    expectDeepLinkOpens("chat");

    // Closing the window ends it and frees the way for the next round.
    std::vector<unsigned> w = visibleWindows(desk.display(), "Wrenvale");
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(closeWindow(desk.display(), w[0]));
    EXPECT_EQ(apps[running[0]].wait(20s), 0);
  }
}

// A runtime folder that is missing, another user's or open to all is not
// where the instance's socket and lock go: every start takes the same
// fall-back, so a second start still finds the first, also after the first
// one's toolkit has run (which would make a missing folder).
TEST_F(InstanceFaults, AnUnfitRuntimeFolderStillLeavesOneInstance) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* problem;
  } cases[] = {
      {"missing", [](const std::string&) {}, "stat: No such file or directory"},
      {"another user's",
       [](const std::string& d) {
         std::filesystem::create_directory(d);
         ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
         ::chmod(d.c_str(), 0700);
       },
       "it belongs to another user"},
      {"open to all",
       [](const std::string& d) {
         std::filesystem::create_directory(d);
         ::chmod(d.c_str(), 0777);
       },
       "other users may write to it"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = desk.path("unfit-run" + std::to_string(round++));
    c.make(dir);
    auto options = [&](const std::string& err) {
      auto o = desk.options(desk.path(err));
      o.env["XDG_RUNTIME_DIR"] = dir;
      return o;
    };
    Process first(appCommand({}), options("first.err"));
    ASSERT_TRUE(web.next("load", 60s)) << readFile(desk.path("first.err"));
    EXPECT_EQ(Process(appCommand({"wrenvale://open?to=chat"}), options("second.err")).wait(30s), 0)
        << readFile(desk.path("second.err"));
    auto hash = web.next("hash");
    ASSERT_TRUE(hash) << readFile(desk.path("first.err"));
    EXPECT_EQ((*hash)["href"], web.origin() + "/#chat");
    EXPECT_EQ(visibleWindows(desk.display(), "Wrenvale").size(), 1u);
    EXPECT_TRUE(first.running());
    const std::string log = readFile(desk.path("first.err"));
    EXPECT_NE(log.find("runtime folder " + dir + " not used: " + c.problem), std::string::npos) << log;
    std::vector<unsigned> w = visibleWindows(desk.display(), "Wrenvale");
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(closeWindow(desk.display(), w[0]));
    EXPECT_EQ(first.wait(20s), 0);
  }
}

// The lowest descriptor number the process has free: with its file limit
// there, every descriptor it asks for is refused (EMFILE), as when all are
// in use, while the ones it holds keep working.
int lowestFreeDescriptor(pid_t pid) {
  std::set<int> open;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    open.insert(std::stoi(e.path().filename()));
  int n = 0;
  while (open.contains(n)) ++n;
  return n;
}

// The instance may open no more files for a while: a hand-off in that time
// waits in the queue, and is served as soon as the limit is back. (A limit
// below what the process holds would be no exhaustion but a broken process:
// the X library's poll refuses it, and the toolkit ends the program.)
TEST_F(InstanceFaults, ExhaustedFileLimitOnlyDelaysHandOffs) {
  Process app = run({});
  ASSERT_TRUE(web.next("load", 60s)) << readFile(desk.path("app.err"));
  rlimit saved{};
  ASSERT_EQ(::prlimit(app.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit exhausted = saved;
  exhausted.rlim_cur = rlim_t(lowestFreeDescriptor(app.pid()));
  ASSERT_EQ(::prlimit(app.pid(), RLIMIT_NOFILE, &exhausted, nullptr), 0);

  EXPECT_EQ(run({"wrenvale://open?to=settings"}, "second.err").wait(30s), 0);
  // Several accepts fail meanwhile; none may end the listener.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(web.next("hash", 10ms)) << "no accept can succeed without a free descriptor";
  ASSERT_EQ(::prlimit(app.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);

  auto settings = web.next("hash");
  ASSERT_TRUE(settings) << readFile(desk.path("app.err"));
  EXPECT_EQ((*settings)["href"], web.origin() + "/#settings");
  expectDeepLinkOpens("chat");
  EXPECT_TRUE(app.running());
}

// WebKit ends the program when its page's process dies while it starts; the
// program comes back by itself in the same process, drawing without the GPU,
// and is still the one instance that later starts reach (or, with a WebKit
// that keeps the program, simply goes on as that instance).
TEST_F(InstanceFaults, StartEndedByWebKitComesBackAsTheInstance) {
  auto options = desk.options(desk.path("app.err"));
  options.env.erase("WEBKIT_DISABLE_COMPOSITING_MODE");
  options.unset.push_back("WEBKIT_DISABLE_COMPOSITING_MODE");
  Process app(appCommand({}), options);
  std::set<pid_t> seen;
  ASSERT_TRUE(killPageWhileStarting(app.pid(), seen)) << readFile(desk.path("app.err"));
  ASSERT_TRUE(web.next("load", 60s)) << readFile(desk.path("app.err"));
  EXPECT_TRUE(app.running());
  const std::string log = readFile(desk.path("app.err"));
  // From WebKitGTK 2.52 on, WebKit keeps the program and the page's own
  // self-care loads it again.
  const std::string expected =
      webkitEndsProgramWhenStartingPageDies()
          ? " the last start ended while its page was loading: drawing the page without the GPU"
          : " the page's process ended";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  expectDeepLinkOpens("chat");
  EXPECT_EQ(visibleWindows(desk.display(), "Wrenvale").size(), 1u);
}

}  // namespace
}  // namespace wv::test
