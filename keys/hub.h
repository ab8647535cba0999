// wrenvale-keys' side of the hub conversation and the key event task.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "common/channel.h"
#include "common/error.h"

namespace wv::keys {

// How long one exchange of this program may take after connecting.
inline constexpr std::chrono::milliseconds kExchangeTimeout{10000};

// The hub's state directory: WRENVALE_STATE, else the first non-empty
// WRENVALE_STATE line of the user env file, else ~/.wrenvale.
std::string stateDir();

// One exchange {"args":ARGS,"op":OP}; ARGS null when the caller has none. A
// stop requested on `stop` ends it at once.
Result<std::string> controlWait(const std::string& op, const nlohmann::json& args,
                                std::chrono::milliseconds timeout, std::stop_token stop = {});

// controlWait with no args and the 10 s timeout.
Result<std::string> control(const std::string& op, std::stop_token stop = {});

// What this program tells the hub about its key.
enum class KeyState {
  kOk,           // a key is chosen and the back end holds it
  kOff,          // no key is chosen
  kUnavailable,  // no global shortcut is possible here, or for this key
  kTaken,        // the desktop refused the key
};

// The word the hub hears for `state`.
std::string_view stateText(KeyState state);

// Tells the hub the key went down or up; a failure is logged and dropped. A
// stop requested on `stop` ends the exchange at once.
void keyEvent(bool down, std::chrono::milliseconds timeout = kExchangeTimeout, std::stop_token stop = {});

// Tells the hub this program's state; the outcome is ignored.
void report(KeyState state, const std::string& detail, std::chrono::milliseconds timeout = kExchangeTimeout,
            std::stop_token stop = {});

// How long the last exchange may take once the program is stopping: the hub
// must hear the last "up", but the stop must not hang on a hub that does not
// answer.
inline constexpr std::chrono::milliseconds kFinalExchangeTimeout{1000};

// The task that sends every value of `events`, in order and one at a time,
// as "voice.key". A stop requested on `stop` (the program's) ends the
// exchange under way at once, and the values that come from then on are
// gathered, not sent: a hub that does not answer must not hold the stop up
// for a whole queue of exchanges. What the hub then needs is only that the
// key is up: finish() closes the queue and, if any value went unsent since
// the stop, sends one "up" (within `finalTimeout`) before the task ends.
class KeyEventTask {
 public:
  explicit KeyEventTask(Channel<bool>& events, std::stop_token stop = {},
                        std::chrono::milliseconds timeout = kExchangeTimeout,
                        std::chrono::milliseconds finalTimeout = kFinalExchangeTimeout);
  // Stops as the program's stop does, then finishes.
  ~KeyEventTask();
  KeyEventTask(const KeyEventTask&) = delete;
  KeyEventTask& operator=(const KeyEventTask&) = delete;

  // Closes the queue and waits for the task to end: without a stop, after
  // every value queued went out.
  void finish();

 private:
  void run(std::chrono::milliseconds timeout, std::chrono::milliseconds finalTimeout);

  Channel<bool>& events_;
  std::stop_source cut_;
  std::stop_callback<std::function<void()>> onStop_;
  std::jthread task_;  // last: it ends before the rest goes
};

}  // namespace wv::keys
