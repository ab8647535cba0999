// The start guard with the real WebKitGTK under Xvfb, drawing with the GPU
// path on (the harness's own WEBKIT_DISABLE_COMPOSITING_MODE taken away): the
// page's process killed while it still starts, which makes WebKit end the
// whole program; and the program ended in the ordinary ways while its page
// still loads, which must not count as such a death.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "common/fd.h"
#include "tests/shell/window_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wv::test {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

constexpr const char* kComingBack =
    "the window ended while its page was loading: starting it again without the GPU";
constexpr const char* kStayingEnded = "without the GPU too: not starting it again";
constexpr const char* kLastEnded =
    "the last start ended while its page was loading: drawing the page without the GPU until the program is "
    "updated";
constexpr const char* kEarlierEnded = "an earlier start ended while its page was loading: drawing the page";

class StartGuard : public Window {
 protected:
  StartGuard() {
    fs::create_directories(desk.path("cache"));
    // A copy of the host of our own, so that a test can "update" it.
    fs::copy_file(buildPath("tests/shell/shellhost"), program);
    // The page has the browser started as soon as it loads; the browser
    // notes whether it inherited the come-back's marker.
    web.page("/", "<script>wrenvaleDesktop.openExternal('https://elsewhere.example/');</script>");
    writeFile(
        desk.path("recorder"),
        "#!/bin/sh\nprintf '%s\\n' \"${WV_START_RETURNED-unset}\" >> '" + desk.path("opened.log") + "'\n",
        0755);
  }

  // The user's own drawing choice, if any, is in `env`.
  void startDrawing(std::map<std::string, std::string> env = {}) {
    std::vector<std::string> unset;
    for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"})
      if (!env.contains(name)) unset.push_back(name);
    start({.host = program, .env = std::move(env), .unset = std::move(unset)});
  }

  bool logged(const std::string& line, std::chrono::milliseconds limit = 60s) {
    return waitFor([&] { return log().find(line) != std::string::npos; }, limit);
  }
  std::string record() { return readFile(desk.path("cache/start-guard")); }
  void quit() {
    send("quit");
    ASSERT_TRUE(returned()) << log();
    ASSERT_EQ(host->wait(20s), 0);
    host.reset();
    fs::remove(desk.path("stdout"));
  }

  std::string program = desk.path("shellhost");
  std::set<pid_t> seen;
};

// The come-back and its record exist for a WebKit that ends the program;
// where it keeps the program, the guard must not get in the way.
#define SKIP_UNLESS_WEBKIT_ENDS_THE_PROGRAM()   \
  if (!webkitEndsProgramWhenStartingPageDies()) \
  GTEST_SKIP() << "this WebKitGTK starts the page again instead of ending the program"

TEST_F(StartGuard, DeathWhileStartingComesBackWithoutTheGpuUntilTheProgramChanges) {
  SKIP_UNLESS_WEBKIT_ENDS_THE_PROGRAM();
  startDrawing();
  ASSERT_TRUE(killPageWhileStarting(host->pid(), seen));
  ASSERT_TRUE(logged(kLastEnded)) << log();
  EXPECT_TRUE(web.next("load", 60s)) << "the page loads in the start that came back\n" << log();
  EXPECT_TRUE(host->running()) << "the same process, started again";
  auto text = log();
  EXPECT_EQ(count(text, kComingBack), 1u) << text;
  EXPECT_LT(text.find(kComingBack), text.find(kLastEnded)) << text;
  EXPECT_TRUE(record().starts_with("software ")) << record();
  EXPECT_TRUE(waitFor([&] { return !desk.opened().empty(); }, 20s)) << log();
  EXPECT_EQ(desk.opened(), std::vector<std::string>{"unset"}) << "a program the start that came back runs";
  quit();

  // The next start draws without the GPU too, and says why.
  startDrawing();
  EXPECT_TRUE(web.next("load", 60s)) << log();
  EXPECT_TRUE(logged(kEarlierEnded)) << log();
  EXPECT_TRUE(record().starts_with("software ")) << record();
  quit();

  // An updated program tries the GPU again, and drops the record.
  ::chmod(program.c_str(), 0700);
  fs::remove(desk.path("stderr"));
  startDrawing();
  EXPECT_TRUE(web.next("load", 60s)) << log();
  EXPECT_TRUE(waitFor([&] { return !fs::exists(desk.path("cache/start-guard")); }, 20s)) << record();
  EXPECT_EQ(log().find("without the GPU"), std::string::npos) << log();
}

TEST_F(StartGuard, UsersDrawingChoiceTurnsTheGuardOff) {
  SKIP_UNLESS_WEBKIT_ENDS_THE_PROGRAM();
  startDrawing({{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}});
  ASSERT_TRUE(killPageWhileStarting(host->pid(), seen));
  // WebKit ends the program, and it stays ended.
  EXPECT_NE(host->wait(30s), std::nullopt) << log();
  EXPECT_EQ(log().find("without the GPU"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(desk.path("cache/start-guard")));
}

TEST_F(StartGuard, AtMostOneReturnPerStart) {
  SKIP_UNLESS_WEBKIT_ENDS_THE_PROGRAM();
  startDrawing();
  ASSERT_TRUE(killPageWhileStarting(host->pid(), seen));
  ASSERT_TRUE(logged(kComingBack)) << log();
  ASSERT_TRUE(killPageWhileStarting(host->pid(), seen))
      << "the start that came back starts a page of its own";
  EXPECT_NE(host->wait(30s), std::nullopt) << "a second death stays dead\n" << log();
  auto text = log();
  EXPECT_EQ(count(text, kComingBack), 1u) << text;
  EXPECT_EQ(count(text, kStayingEnded), 1u) << text;
}

TEST_F(StartGuard, WhereWebKitKeepsTheProgramThePageLoadsAgainWithTheGpu) {
  if (webkitEndsProgramWhenStartingPageDies()) GTEST_SKIP() << "this WebKitGTK ends the program";
  startDrawing();
  ASSERT_TRUE(killPageWhileStarting(host->pid(), seen));
  EXPECT_TRUE(web.next("load", 60s)) << log();
  EXPECT_TRUE(host->running()) << log();
  EXPECT_EQ(log().find("without the GPU"), std::string::npos) << log();
  quit();
  EXPECT_NE(record().rfind("software ", 0), 0u) << "no record makes the next start draw without the GPU";

  startDrawing();
  EXPECT_TRUE(web.next("load", 60s)) << log();
  EXPECT_EQ(log().find("without the GPU"), std::string::npos) << log();
}

// The real program, ended in the ordinary ways while its page still loads
// (a slow hub or network at log-in): none of them is a death, so the next
// start still draws with the GPU.
class OrdinaryEnd : public ::testing::Test {
 protected:
  OrdinaryEnd() {
    web.page("/", "");
    // A web server that takes connections and never answers: the page stays
    // loading for as long as the test wants.
    stalled = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(stalled.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(stalled.get(), 64) != 0 ||
        ::getsockname(stalled.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no listening socket");
    stalledOrigin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    hub.emplace(desk.startHub(hubScript(stalledOrigin)));
  }

  static nlohmann::json hubScript(const std::string& appUrl) {
    return {{"app.info", {{"result", {{"appUrl", appUrl}, {"linked", true}}}}}};
  }
  // A start of wrenvale-app with the GPU path on, as a user's would be.
  Process start(const std::string& err) {
    auto o = desk.options(desk.path(err));
    o.env.erase("WEBKIT_DISABLE_COMPOSITING_MODE");
    o.unset.push_back("WEBKIT_DISABLE_COMPOSITING_MODE");
    return Process(appCommand({}), o);
  }
  // The window on screen: the loop runs, the page is loading.
  unsigned shownWindow(const std::string& err) {
    std::vector<unsigned> w;
    EXPECT_TRUE(waitFor([&] { return !(w = visibleWindows(desk.display(), "Wrenvale")).empty(); }, 60s))
        << readFile(desk.path(err));
    return w.empty() ? 0 : w[0];
  }
  std::string record() const { return desk.home() + "/.cache/wrenvale-app/start-guard"; }

  TestDesktop desk;
  TestWebApp web;
  UniqueFd stalled;
  std::string stalledOrigin;
  std::optional<Process> hub;
};

TEST_F(OrdinaryEnd, ClosedOrStoppedWhileLoadingTheNextStartDrawsWithTheGpu) {
  {
    Process app = start("closed.err");
    const unsigned w = shownWindow("closed.err");
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(closeWindow(desk.display(), w));
    EXPECT_EQ(app.wait(30s), 0) << readFile(desk.path("closed.err"));
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string err = std::string(sigabbrev_np(sig)) + ".err";
    Process app = start(err);
    ASSERT_NE(shownWindow(err), 0u);
    app.signal(sig);
    EXPECT_EQ(app.wait(30s), 0) << "an orderly end\n" << readFile(desk.path(err));
    EXPECT_NE(readFile(desk.path(err)).find(std::string(" ending on SIG") + sigabbrev_np(sig)),
              std::string::npos)
        << readFile(desk.path(err));
  }
  EXPECT_FALSE(fs::exists(record())) << readFile(record());

  writeFile(desk.path("hub.json"), hubScript(web.origin()).dump());
  Process app = start("answered.err");
  ASSERT_TRUE(web.next("load", 60s)) << readFile(desk.path("answered.err"));
  EXPECT_EQ(readFile(desk.path("answered.err")).find("without the GPU"), std::string::npos)
      << readFile(desk.path("answered.err"));
}

// Fatal signals on two threads at once while the page starts: the first
// thread in brings the program back, the other waits for it instead of
// ending the process under it; and the program keeps its name.
TEST_F(OrdinaryEnd, CrashesOnTwoThreadsAtOnceStillComeBackUnderTheProgramsName) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(record());
    const std::string err = "crash" + std::to_string(round) + ".err";
    Process app = start(err);
    ASSERT_NE(shownWindow(err), 0u);
    std::vector<pid_t> others;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(app.pid()) + "/task"))
      if (pid_t tid = std::stoi(task.path().filename()); tid != app.pid()) others.push_back(tid);
    ASSERT_FALSE(others.empty());
    ::syscall(SYS_tgkill, app.pid(), others.back(), SIGSEGV);
    ::syscall(SYS_tgkill, app.pid(), app.pid(), SIGSEGV);
    ASSERT_TRUE(waitFor([&] { return readFile(desk.path(err)).find(kLastEnded) != std::string::npos; }, 60s))
        << readFile(desk.path(err));
    EXPECT_TRUE(app.running()) << readFile(desk.path(err));
    EXPECT_EQ(count(readFile(desk.path(err)), kComingBack), 1u) << readFile(desk.path(err));
    EXPECT_NE(shownWindow(err), 0u);
    EXPECT_EQ(readFile("/proc/" + std::to_string(app.pid()) + "/comm"), "wrenvale-app\n");
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(30s), 0) << readFile(desk.path(err));
  }
}

}  // namespace
}  // namespace wv::test
