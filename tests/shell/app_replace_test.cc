// wrenvale-app replacing itself with a new install of its file: the real
// program, run from a copy under a private desktop with the stand-in hub.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/fd.h"
#include "tests/support/harness.h"

namespace wv::test {
namespace {

// Socket inodes of TCP sockets whose local port is `port`.
std::set<std::string> socketsOnPort(int port) {
  std::set<std::string> out;
  std::istringstream in(readFile("/proc/net/tcp"));
  std::string line;
  std::getline(in, line);
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> fields;
    for (std::string x; f >> x;) fields.push_back(x);
    if (fields.size() > 9 && fields[1].ends_with(want) && fields[9] != "0") out.insert(fields[9]);
  }
  return out;
}

// The socket inodes a process holds.
std::set<std::string> socketsOf(pid_t pid) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:[")) out.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

std::vector<std::string> cmdline(pid_t pid) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  for (std::size_t pos = 0, end; pos < raw.size(); pos = end + 1) {
    end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    out.push_back(raw.substr(pos, end - pos));
  }
  return out;
}

TEST(AppReplace, NewFileRunsInTheSameProcessWithTheFirstArgumentsAndStartsClean) {
  TestDesktop desk;
  TestWebApp web;
  web.page("/", "");
  Process hub = desk.startHub(
      {{"app.info", {{"result", {{"appUrl", web.origin()}, {"linked", true}, {"version", "3.1"}}}}}});
  // The program and its modules, from a folder the test installs into.
  const std::string bin = desk.path("bin");
  std::filesystem::create_directories(bin);
  for (auto f : {"wrenvale-app", "wrenvale-instance.so", "wrenvale-shell.so"})
    std::filesystem::copy_file(buildPath(std::string("app/") + f), bin + "/" + f);
  const std::string program = bin + "/wrenvale-app";

  auto o = desk.options(desk.path("app.err"));
  o.env["WV_TEST_RESTART_IDLE_S"] = "0";
  Process app({program, "wrenvale://open?to=chat"}, o);
  auto first = web.next("load", 60s);
  ASSERT_TRUE(first) << readFile(desk.path("app.err"));
  EXPECT_EQ((*first)["href"], web.origin() + "/#chat");
  ASSERT_TRUE((*first)["lb"].is_object());
  const int lbPort = (*first)["lb"]["port"];

  // Hand-over connections held open across the replacement: a fresh one
  // every 300 ms, so one is always inside its read time limit.
  std::atomic<bool> stop = false;
  std::vector<UniqueFd> held;
  std::thread connector([&] {
    while (!stop) {
      UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(uint16_t(lbPort));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        held.push_back(std::move(c));
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(1s);
  std::filesystem::copy_file(buildPath("app/wrenvale-app"), program + ".new");
  std::filesystem::rename(program + ".new", program);

  auto again = web.next("load", 90s);
  stop = true;
  connector.join();
  const std::string log = readFile(desk.path("app.err"));
  ASSERT_TRUE(again) << log;
  EXPECT_EQ((*again)["href"], web.origin() + "/#chat");
  EXPECT_NE(
      log.find("the program was updated (the window has not been used for a while): starting the new one "
               "in its place"),
      std::string::npos)
      << log;
  ASSERT_TRUE(app.running());
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(app.pid()) + "/exe").string(), program);
  EXPECT_EQ(cmdline(app.pid()), (std::vector<std::string>{program, "wrenvale://open?to=chat"}));

  // A second start hands off to it.
  Process second({program}, desk.options(desk.path("second.err")));
  EXPECT_EQ(second.wait(20s), 0) << readFile(desk.path("second.err"));

  // None of the old image's hand-over sockets, listening or accepted, lives on.
  auto old = socketsOnPort(lbPort);
  for (const auto& inode : socketsOf(app.pid()))
    EXPECT_EQ(old.count(inode), 0u) << "socket " << inode << " of the old hand-over port was passed on";
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace wv::test
