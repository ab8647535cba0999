// wrenvale-app's side of the hub conversation.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "common/error.h"

namespace wv::app {

inline constexpr std::chrono::milliseconds kControlDeadline{5000};

// The hub's state directory (WRENVALE_STATE, the user env file, ~/.wrenvale).
std::string stateDir();

// One exchange: {"args":{},"op":OP}; the raw "result" text or the error.
// `deadline` bounds the exchange after connecting (the watchdog's probe waits
// longer); a stop requested on `stop` ends it at once, as a failure.
Result<std::string> control(const std::string& op, std::chrono::milliseconds deadline = kControlDeadline,
                            std::stop_token stop = {});

}  // namespace wv::app
