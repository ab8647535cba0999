// wrenvale-app as a user runs it: the real program under Xvfb with a private
// bus, the stand-in hub program and a web app on 127.0.0.1 whose pages report
// what they see.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/fd.h"
#include "tests/shell/harness.h"

namespace wv::test {
namespace {

constexpr const char* kNoDisplay =
    "wrenvale-app: no desktop session here — open Wrenvale from a computer with a screen\n";

class App : public ::testing::Test {
 protected:
  std::string socketPath() const { return desk.runtimeDir() + "/wrenvale-app.sock"; }

  // The stand-in hub names the test web app as the app origin.
  void startHub() {
    nlohmann::json script = {
        {"app.info",
         {{"result",
           {{"appUrl", web.origin()}, {"linked", true}, {"version", "3.1"}, {"deviceId", "dev-42"}}}}}};
    hub.emplace(desk.startHub(script));
  }
  Process run(const std::vector<std::string>& args, Process::Options o) {
    std::vector<std::string> argv{buildPath("app/wrenvale-app")};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process(argv, o);
  }
  Process run(const std::vector<std::string>& args = {}) {
    return run(args, desk.options(desk.path("app.err")));
  }

  TestDesktop desk;
  TestWebApp web;
  std::optional<Process> hub;
};

// Accepts connections on a socket and keeps each one's bytes.
class RecordingInstance {
 public:
  explicit RecordingInstance(const std::string& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_.get(), 8) != 0)
      throw std::runtime_error("cannot listen");
  }
  // The bytes of the next connection, up to its end.
  std::string next() {
    UniqueFd c(::accept(fd_.get(), nullptr, nullptr));
    std::string all;
    while (auto part = readLine(c.get(), 0, Clock::now() + 5s)) all += *part;
    return all;
  }

 private:
  UniqueFd fd_;
};

TEST_F(App, SecondStartSendsOneLineAndEnds) {
  RecordingInstance instance(socketPath());
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, "show\n"},
      {{"--background"}, "show\n"},
      {{"wrenvale://open?to=chat"}, "open /#chat\n"},
      {{"WRENVALE://OPEN?to=monitors", "ignored"}, "open /#health/monitoring/monitors\n"},
      {{"wrenvale://open?to=billing"}, "show\n"},
  };
  for (const auto& c : cases) {
    // No display and no hub: a hand-off needs neither.
    auto o = desk.options(desk.path("app.err"));
    o.unset.push_back("DISPLAY");
    Process p = run(c.args, o);
    EXPECT_EQ(instance.next(), c.line);
    EXPECT_EQ(p.wait(10s), 0);
  }
  EXPECT_EQ(readFile(desk.path("app.err")), "");
  EXPECT_EQ(readFile(desk.path("hub.log")), "");
}

TEST_F(App, NoDisplayEndsWithTheMessageAndStatus1) {
  auto o = desk.options(desk.path("app.err"));
  o.env["DISPLAY"] = "";
  Process p = run({}, o);
  EXPECT_EQ(p.wait(10s), 1);
  EXPECT_EQ(readFile(desk.path("app.err")), kNoDisplay);
}

TEST_F(App, BackgroundStartWithoutHubEndsQuietly) {
  Process p = run({"--background"});
  EXPECT_EQ(p.wait(20s), 0);
  EXPECT_EQ(readFile(desk.path("app.err")), "");
  EXPECT_NE(::access(socketPath().c_str(), F_OK), 0) << "the socket file must go";
}

TEST_F(App, RunningInstanceOpensDeepLinksAndShrugsOffBadPeers) {
  web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
  startHub();
  Process app = run();
  auto first = web.next("load");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["href"], web.origin() + "/");
  EXPECT_EQ((*first)["version"], "3.1");
  EXPECT_EQ((*first)["deviceId"], "dev-42");

  EXPECT_EQ(run({"wrenvale://open?to=chat"}).wait(10s), 0);
  auto chat = web.next("hash");
  ASSERT_TRUE(chat);
  EXPECT_EQ((*chat)["href"], web.origin() + "/#chat");

  // A peer that says nothing, a rejected alias, and a flood of garbage: the
  // window only comes forward, and a later deep link still gets through.
  auto silent = connectUnix(socketPath(), 1s);
  ASSERT_TRUE(silent);
  for (std::string line :
       {std::string("open /#monitors\n"), std::string(100000, '\x01'), std::string("open ../\n")}) {
    auto c = connectUnix(socketPath(), 1s);
    ASSERT_TRUE(c);
    (void)writeAll(c->get(), line, Clock::now() + 5s);
  }
  EXPECT_EQ(run({"wrenvale://open?to=settings"}).wait(10s), 0);
  auto settings = web.next("hash");
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["href"], web.origin() + "/#settings");
  EXPECT_TRUE(app.running());
}

TEST_F(App, ReplacesALeftOverSocketAndClosingRemovesIt) {
  {
    UniqueFd old(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath().c_str(), socketPath().size());
    ASSERT_EQ(::bind(old.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  web.page("/", "");
  startHub();
  Process app = run({}, desk.options(desk.path("app.err")));
  ASSERT_TRUE(web.next("load"));
  EXPECT_TRUE(connectUnix(socketPath(), 1s)) << "the new instance listens at the path";
  struct stat st {};
  ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (auto dir : {"/.local/share/wrenvale-app", "/.cache/wrenvale-app"}) {
    ASSERT_EQ(::stat((desk.home() + dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }

  std::vector<unsigned> w;
  ASSERT_TRUE(waitFor([&] { return !(w = visibleWindows(desk.display(), "Wrenvale")).empty(); }));
  ASSERT_TRUE(closeWindow(desk.display(), w[0]));
  EXPECT_EQ(app.wait(20s), 0) << readFile(desk.path("app.err"));
  EXPECT_NE(::access(socketPath().c_str(), F_OK), 0);
  EXPECT_EQ(readFile(desk.path("app.err")).find("wrenvale-app: "), std::string::npos)
      << readFile(desk.path("app.err"));
}

}  // namespace
}  // namespace wv::test
