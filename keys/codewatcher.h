// The sign-in code watcher: while the hub waits for a sign-in code of a
// command-line tool, read the clipboard a few times a second and hand over
// new text of a wanted shape. A code's text never goes to the log.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/fd.h"
#include "keys/clipboard.h"

namespace wv::keys {

inline constexpr std::chrono::milliseconds kCodeHandOverTimeout{90000};

// One wait of the hub: the tool that waits and the RE2 shape of its codes.
struct CodeWait {
  std::string cli;
  std::string shape;
  bool operator==(const CodeWait&) const = default;
};

// The waits in a "signin.watch" result ({"watching": [{"cli", "shape"}...]}),
// or none when the result is not of that form.
std::optional<std::vector<CodeWait>> parseWatching(std::string_view result);

// The first wait whose shape is found in `text` (a search; a shape that does
// not compile is skipped), or none.
std::optional<CodeWait> firstMatch(const std::vector<CodeWait>& waits, std::string_view text);

struct WatcherTimes {
  std::chrono::milliseconds idle{2000};    // between asks while nothing waits
  std::chrono::milliseconds window{3000};  // clipboard reads between asks while something waits
  std::chrono::milliseconds read{700};     // between clipboard reads
};

// Everything the watcher reaches outside itself.
struct WatcherWorld {
  std::function<Result<std::string>()> watch;  // "signin.watch"
  std::function<Result<std::string>(const std::string& cli, const std::string& code)>
      handOver;  // "signin.code"
  std::function<Result<std::string>()> readClipboard;
  std::function<void()> endClipboardPhase;  // the hub lists no waits
  std::function<void(std::string_view)> log;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<Clock::time_point()> now;
};

// The hub, `clipboard`, the log, real sleeps; a stop requested on `stop`
// ends every exchange and sleep at once.
WatcherWorld liveWatcherWorld(Clipboard& clipboard, std::stop_token stop);

class CodeWatcher {
 public:
  explicit CodeWatcher(WatcherWorld world, WatcherTimes times = {}, std::stop_token stop = {});

  // One ask of the hub and what follows it: an idle pause, or one window of
  // clipboard reads.
  void pass();
  // Passes until a stop is requested.
  void run();

 private:
  void watchWindow(const std::vector<CodeWait>& waits);
  void readOnce(const std::vector<CodeWait>& waits);

  WatcherWorld world_;
  WatcherTimes times_;
  std::stop_token stop_;
  std::string lastHandedOver_;
  bool clipboardErrorLogged_ = false;
};

// Starts the watcher on a task of its own with the session's clipboard; the
// task ends at a stop request, also in the middle of an exchange or a read,
// so that its owner's destruction ends it promptly.
std::jthread startCodeWatcher();

}  // namespace wv::keys
