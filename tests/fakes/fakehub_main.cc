// The stand-in hub as a program, for tests that run the real binaries:
//   fakehub STATE_DIR SCRIPT_FILE LOG_FILE
// SCRIPT_FILE is a JSON object from op to reply (see replyFromJson), with an
// optional "*" entry for every other op; it is read anew for every request,
// so a test can change the hub's answers while it runs. LOG_FILE gets every
// request line appended as it came. The hub stops on SIGTERM or SIGINT.
#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/fakes/fakehub.h"

using wv::test::FakeHub;
using wv::test::HubReply;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fakehub STATE_DIR SCRIPT_FILE LOG_FILE\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::string scriptFile = argv[2], logFile = argv[3];
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeHub hub(argv[1]);
  hub.setResponder([&](const std::string& op) {
    std::ifstream in(scriptFile);
    std::stringstream text;
    text << in.rdbuf();
    try {
      auto script = nlohmann::json::parse(text.str());
      if (script.contains(op)) return wv::test::replyFromJson(script[op].dump());
      if (script.contains("*")) return wv::test::replyFromJson(script["*"].dump());
    } catch (const std::exception& e) {
      std::cerr << "fakehub: bad script: " << e.what() << "\n";
    }
    return HubReply{};
  });
  std::atomic<bool> done{false};
  std::thread logger([&] {
    std::size_t written = 0;
    for (bool last = false; !last;) {
      last = done;
      hub.waitForRequests(written + 1, std::chrono::milliseconds(50));
      auto all = hub.requests();
      if (all.size() > written) {
        std::ofstream out(logFile, std::ios::app | std::ios::binary);
        for (; written < all.size(); ++written) out << all[written];
      }
    }
  });
  std::cout << "ready" << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  done = true;
  logger.join();
  return 0;
}
