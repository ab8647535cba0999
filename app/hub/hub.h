// wrenvale-app's side of the hub conversation.
#pragma once

#include <chrono>
#include <string>

#include "common/error.h"

namespace wv::app {

inline constexpr std::chrono::milliseconds kControlDeadline{5000};

// The hub's state directory (WRENVALE_STATE, the user env file, ~/.wrenvale).
std::string stateDir();

// One exchange: {"args":{},"op":OP}; the raw "result" text or the error.
// `deadline` bounds the exchange after connecting (the watchdog's probe waits longer).
Result<std::string> control(const std::string& op, std::chrono::milliseconds deadline = kControlDeadline);

}  // namespace wv::app
