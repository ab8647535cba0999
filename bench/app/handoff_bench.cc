// Times a second start of wrenvale-app (the hand-off to a running instance),
// exec to exit, against the bare client, alternating runs in the same process
// so both see the same machine load. Prints one JSON table row.
//   bench_handoff [RUNS]     (default 200, after 20 unmeasured warm-up pairs)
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

#include "bench/support/report.h"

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

  constexpr int kWarmUp = 20;
  wv::bench::Samples bare, app;
  for (int i = -kWarmUp; i < runs; ++i) {
    double b = timeRun({WV_BARE_CLIENT, sock}) / 1000, a = timeRun({WV_APP}) / 1000;
    if (i < 0) continue;
    bare.add(b);
    app.add(a);
  }
  wv::bench::Row row{"2", "Hand-off: a second wrenvale-app start, exec to exit", "ms",
                     wv::bench::summary(app, true)};
  row.addRef("bare socket client", wv::bench::summary(bare, true), wv::bench::pairedRatio(app, bare));
  row.print();
  std::filesystem::remove_all(dir);
  return 0;
}
