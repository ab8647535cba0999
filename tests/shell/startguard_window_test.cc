// The start guard with the real WebKitGTK under Xvfb, drawing with the GPU
// path on (the harness's own WEBKIT_DISABLE_COMPOSITING_MODE taken away): the
// page's process killed while it still starts, which makes WebKit end the
// whole program.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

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
    web.page("/", "");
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

TEST_F(StartGuard, DeathWhileStartingComesBackWithoutTheGpuUntilTheProgramChanges) {
  startDrawing();
  ASSERT_TRUE(killPageWhileStarting(host->pid(), seen));
  ASSERT_TRUE(logged(kLastEnded)) << log();
  EXPECT_TRUE(web.next("load", 60s)) << "the page loads in the start that came back\n" << log();
  EXPECT_TRUE(host->running()) << "the same process, started again";
  auto text = log();
  EXPECT_EQ(count(text, kComingBack), 1u) << text;
  EXPECT_LT(text.find(kComingBack), text.find(kLastEnded)) << text;
  EXPECT_TRUE(record().starts_with("software ")) << record();
  quit();

  // The next start draws without the GPU too, and says why.
  startDrawing();
  EXPECT_TRUE(web.next("load", 60s)) << log();
  EXPECT_TRUE(logged(kEarlierEnded)) << log();
  EXPECT_TRUE(record().starts_with("software ")) << record();
  quit();

  // An updated program tries the GPU again, and its load clears the record.
  ::chmod(program.c_str(), 0700);
  fs::remove(desk.path("stderr"));
  startDrawing();
  EXPECT_TRUE(web.next("load", 60s)) << log();
  EXPECT_TRUE(waitFor([&] { return !fs::exists(desk.path("cache/start-guard")); }, 20s)) << record();
  EXPECT_EQ(log().find("without the GPU"), std::string::npos) << log();
}

TEST_F(StartGuard, UsersDrawingChoiceTurnsTheGuardOff) {
  startDrawing({{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}});
  ASSERT_TRUE(killPageWhileStarting(host->pid(), seen));
  // WebKit ends the program, and it stays ended.
  EXPECT_NE(host->wait(30s), std::nullopt) << log();
  EXPECT_EQ(log().find("without the GPU"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(desk.path("cache/start-guard")));
}

TEST_F(StartGuard, AtMostOneReturnPerStart) {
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

}  // namespace
}  // namespace wv::test
