// wrenvale-keys' side of the hub conversation and the key event task.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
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

// Tells the hub the key went down or up; a failure is logged and dropped.
void keyEvent(bool down, std::chrono::milliseconds timeout = kExchangeTimeout);

// Tells the hub this program's state; the outcome is ignored.
void report(const std::string& state, const std::string& detail,
            std::chrono::milliseconds timeout = kExchangeTimeout);

// How long each exchange may take once the program is stopping: the hub must
// hear the last "up", but the stop must not hang on a hub that does not answer.
inline constexpr std::chrono::milliseconds kFinalExchangeTimeout{1000};

// Starts the task that sends every value of `events`, in order and one at a
// time, as "voice.key"; it ends when the queue is closed and drained. A stop
// request closes the queue; what is still queued then goes out with at most
// `finalTimeout` for each exchange.
std::jthread startKeyEventTask(Channel<bool>& events, std::chrono::milliseconds timeout = kExchangeTimeout,
                               std::chrono::milliseconds finalTimeout = kFinalExchangeTimeout);

}  // namespace wv::keys
