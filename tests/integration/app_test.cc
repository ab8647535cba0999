// wrenvale-app as a user runs it: the real program under Xvfb with a private
// bus, the stand-in hub program and a web app on 127.0.0.1 whose pages report
// what they see.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "common/fd.h"
#include "tests/support/harness.h"

namespace wv::test {
namespace {

constexpr const char* kNoDisplay =
    "wrenvale-app: no desktop session here — open Wrenvale from a computer with a screen\n";

// Fixture in which each test gets its own desktop and test web app. No hub runs until a test calls
// startHub(), so a test that leaves the call out runs against a desktop without one.
class App : public ::testing::Test {
 protected:
  std::string socketPath() const { return desk.runtimeDir() + "/wrenvale-app.sock"; }

  // The stand-in hub names the test web app as the app origin.
  void startHub() {
    // The version and device id given here come back in the page's load report, so the values
    // checked in the tests must change together with these.
    nlohmann::json script = {
        {"app.info",
         {{"result",
           {{"appUrl", web.origin()}, {"linked", true}, {"version", "3.1"}, {"deviceId", "dev-42"}}}}}};
    hub.emplace(desk.startHub(script));
  }
  Process run(const std::vector<std::string>& args, Process::Options o) {
    return Process(appCommand(args), o);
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
  // Binds and listens before it returns, so a program started afterwards can connect and send
  // while the test has not yet reached next(). The zeroed address supplies the NUL after the
  // copied path.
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
    // Waits for a start to connect; the 5 s begin only then and bound the reading. A failed read
    // gives an empty string, which no case expects, so it shows up as a mismatch.
    UniqueFd c(::accept(fd_.get(), nullptr, nullptr));
    return readLines(c.get(), SIZE_MAX, 0, Clock::now() + 5s).value_or("");
  }

 private:
  UniqueFd fd_;
};

TEST_F(App, SecondStartSendsItsRequestAndEnds) {
  // Takes the instance's path before any start, so the program finds somebody listening there and
  // hands off instead of becoming the instance.
  RecordingInstance instance(socketPath());
  // Each case gives the complete bytes of one hand-off. Scheme and host match in either case,
  // "monitors" turns into its full place, an argument after the link changes nothing, and the
  // unknown place "billing" falls back to "show". With both variables set, XDG_ACTIVATION_TOKEN
  // wins; an empty token or one with spaces adds no token line.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string bytes;
  } cases[] = {
      {{}, {}, "show\n"},
      {{"--background"}, {}, "show\n"},
      {{"wrenvale://open?to=chat"}, {}, "open /#chat\n"},
      {{"WRENVALE://OPEN?to=monitors", "ignored"}, {}, "open /#health/monitoring/monitors\n"},
      {{"wrenvale://open?to=billing"}, {}, "show\n"},
      // The desktop's activation token follows on a line of its own.
      {{}, {{"XDG_ACTIVATION_TOKEN", "wl-7f3a"}}, "show\ntoken wl-7f3a\n"},
      {{"wrenvale://open?to=chat"},
       {{"DESKTOP_STARTUP_ID", "launcher-1-host_TIME42"}},
       "open /#chat\ntoken launcher-1-host_TIME42\n"},
      {{},
       {{"XDG_ACTIVATION_TOKEN", "wl-7f3a"}, {"DESKTOP_STARTUP_ID", "x11_TIME1"}},
       "show\ntoken wl-7f3a\n"},
      {{}, {{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "not a token"}}, "show\n"},
  };
  for (const auto& c : cases) {
    // No display and no hub: a hand-off needs neither.
    auto o = desk.options(desk.path("app.err"));
    // Keeps tokens of the session that runs the tests out of the program. A case's own token is
    // then named in both lists, so the expected bytes depend on env winning over unset.
    o.unset.insert(o.unset.end(), {"DISPLAY", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"});
    for (const auto& [k, v] : c.env) o.env[k] = v;
    Process p = run(c.args, o);
    EXPECT_EQ(instance.next(), c.bytes);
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
  // Nothing answers for the app's address here. A background start then ends with status 0 and no
  // output, unlike the missing display, which gives status 1 and a message.
  Process p = run({"--background"});
  EXPECT_EQ(p.wait(20s), 0);
  EXPECT_EQ(readFile(desk.path("app.err")), "");
  EXPECT_NE(::access(socketPath().c_str(), F_OK), 0) << "the socket file must go";
}

TEST_F(App, RunningInstanceOpensDeepLinksAndShrugsOffBadPeers) {
  // A change of the hash alone loads no new document and so gives no second load report; this
  // listener is what makes a deep link visible to the test.
  web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
  startHub();
  Process app = run();
  // Waiting for the page also makes sure the first start is the instance before the next one runs;
  // otherwise the two could compete for the socket.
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
  // This connection stays open to the end of the test, so the deep link below has to be served
  // while the silent peer still holds on.
  ASSERT_TRUE(silent);
  for (std::string line :
       {std::string("open /#monitors\n"), std::string(100000, '\x01'), std::string("open ../\n")}) {
    // The result of the write is dropped because the listener may hang up before it has taken all
    // 100000 bytes.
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

// The window's _NET_STARTUP_ID: the startup id GTK gave the X server.
std::string startupId(const std::string& display, unsigned window) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  auto intern = [&](const char* name) {
    // The length leaves out the NUL, and the 0 asks for the atom to be made if it does not exist
    // yet. Replies are allocated by xcb and belong to the caller, hence the free.
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  };
  xcb_atom_t prop = intern("_NET_STARTUP_ID"), utf8 = intern("UTF8_STRING");
  // Reads without deleting the property, up to 1024 four-byte units, which is 4096 bytes. A window
  // without the property gives a length of 0 and so an empty string.
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, prop, utf8, 0, 1024), nullptr);
  std::string out;
  if (r)
    out.assign(static_cast<const char*>(xcb_get_property_value(r)),
               std::size_t(xcb_get_property_value_length(r)));
  std::free(r);
  xcb_disconnect(c);
  return out;
}

// The environment blocks of the processes whose parent is `pid`.
std::vector<std::string> childEnvironments(pid_t pid) {
  // A process's environ file shows the block it was started with, which is what it inherited. Only
  // direct children are collected, not their own children.
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = readFile(entry.path() / "stat");
    // The process name stands in parentheses and may itself hold spaces or brackets, so the fields
    // are counted from the last bracket. In "812 (Web Content) S 790", the scan skips "S" and
    // reads 790 as the parent.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == pid)
      out.push_back(readFile(entry.path() / "environ"));
  }
  return out;
}

TEST_F(App, StartupIdsReachTheWindowAndNoChildInheritsOne) {
  web.page("/", "<script>addEventListener('hashchange', function () { report('hash'); });</script>");
  startHub();
  // As GLib starts a program: the same token in both variables.
  auto o = desk.options(desk.path("app.err"));
  o.env["XDG_ACTIVATION_TOKEN"] = o.env["DESKTOP_STARTUP_ID"] = "first-start-token";
  Process app = run({}, o);
  ASSERT_TRUE(web.next("load"));
  std::vector<unsigned> w;
  // The condition stores each look in w, so after success w holds the windows found and w[0] is
  // valid.
  ASSERT_TRUE(waitFor([&] { return !(w = visibleWindows(desk.display(), "Wrenvale")).empty(); }));
  EXPECT_EQ(startupId(desk.display(), w[0]), "first-start-token");

  // The page's processes are the program's children by now.
  auto children = childEnvironments(app.pid());
  // With no children the loop below would check nothing and still pass.
  EXPECT_FALSE(children.empty());
  for (const auto& env : children) {
    EXPECT_EQ(env.find("XDG_ACTIVATION_TOKEN="), std::string::npos);
    EXPECT_EQ(env.find("DESKTOP_STARTUP_ID="), std::string::npos);
  }

  auto second = desk.options(desk.path("second.err"));
  second.env["DESKTOP_STARTUP_ID"] = "second-start_TIME0";
  EXPECT_EQ(run({"wrenvale://open?to=chat"}, second).wait(10s), 0);
  ASSERT_TRUE(web.next("hash"));
  // The hash report does not prove that the window already has the new id, so this polls for it.
  EXPECT_TRUE(waitFor([&] { return startupId(desk.display(), w[0]) == "second-start_TIME0"; }));
  EXPECT_TRUE(app.running());
}

TEST_F(App, ReplacesALeftOverSocketAndClosingRemovesIt) {
  {
    // Closing the descriptor at the end of this block leaves the bound file behind with nobody
    // listening, as after an instance that died.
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
  // Connecting to a socket file needs write permission on it, so 0600 keeps other users from
  // sending requests to the instance.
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
  // Looks for the program's own prefix instead of an empty file, since the toolkit and WebKit's
  // processes write to the same standard error.
  EXPECT_EQ(readFile(desk.path("app.err")).find("wrenvale-app: "), std::string::npos)
      << readFile(desk.path("app.err"));
}

}  // namespace
}  // namespace wv::test
