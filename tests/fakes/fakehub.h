// A stand-in hub: listens on control.sock in a state directory, answers each
// operation as scripted, and records every request line byte for byte.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wv::test {

struct HubReply {
  enum class Mode {
    kLine,        // `line` and a newline
    kNoNewline,   // `line`, then close
    kTwoLines,    // `line`, a newline, `second` and a newline
    kHang,        // read the request, never answer (until the hub stops)
    kCloseEarly,  // close without writing anything
  };
  Mode mode = Mode::kLine;
  std::string line = "{\"ok\":true}";
  std::string second;
  std::chrono::milliseconds delay{0};

  static HubReply ok(const std::string& resultJson) {
    return {Mode::kLine, "{\"ok\":true,\"result\":" + resultJson + "}", "", {}};
  }
  static HubReply raw(std::string text, Mode mode = Mode::kLine) { return {mode, std::move(text), "", {}}; }
};

// Reads a reply from its JSON description (the standalone hub's script file):
// {"mode": "line"|"nonewline"|"twolines"|"hang"|"close", "line": TEXT,
//  "result": VALUE (shorthand for an ok line), "second": TEXT, "delayMs": N}
HubReply replyFromJson(const std::string& json);

class FakeHub {
 public:
  using Responder = std::function<HubReply(const std::string& op)>;

  // Listens on stateDir/control.sock; unscripted ops get {"ok":true}.
  explicit FakeHub(const std::string& stateDir);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  void on(const std::string& op, HubReply reply);
  void setResponder(Responder responder);  // replaces the scripted table

  std::string socketPath() const { return path_; }
  std::vector<std::string> requests() const;
  // Waits until at least n requests came in; false at the limit.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  void acceptLoop();
  void serve(int fd);
  HubReply replyFor(const std::string& op);

  std::string path_;
  int listenFd_ = -1;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, HubReply> script_;
  Responder responder_;
  std::vector<std::string> requests_;
  std::vector<std::thread> conns_;
};

}  // namespace wv::test
