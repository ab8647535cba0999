// Times a second start of wrenvale-app (the hand-off to a running instance)
// against the bare client, alternating runs in the same process so both see
// the same machine load. Target: the hand-off takes at most 3 times as long.
//   bench_handoff [RUNS]
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of one run of argv, in microseconds; exits on a failed run.
double timeRun(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::exit(1);
  }
  return us;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string dir = std::filesystem::temp_directory_path() / ("wv-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string sock = dir + "/wrenvale-app.sock";
  // The stand-in instance: accepts and drains every connection.
  int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 64) != 0) {
    std::perror("listen");
    return 1;
  }
  std::thread([lfd] {
    for (;;) {
      int c = accept(lfd, nullptr, nullptr);
      if (c < 0) return;
      char buf[256];
      while (read(c, buf, sizeof buf) > 0) {
      }
      close(c);
    }
  }).detach();
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

  std::vector<double> bare, app;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(timeRun({WV_BARE_CLIENT, sock}));
    app.push_back(timeRun({WV_APP}));
  }
  double b = median(bare), a = median(app);
  std::printf("bare client  median %8.2f ms over %d runs\n", b / 1000, runs);
  std::printf("second start median %8.2f ms over %d runs\n", a / 1000, runs);
  std::printf("ratio %.2fx (target: at most 3x) %s\n", a / b, a <= 3 * b ? "met" : "MISSED");
  std::filesystem::remove_all(dir);
  return a <= 3 * b ? 0 : 1;
}
