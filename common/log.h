// The one log helper of both programs: prefix, local "YYYY/MM/DD HH:MM:SS ",
// then the message, one line to standard error.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace wv {

// Set once at start-up ("wrenvale-app: " or "wrenvale-keys: ").
void setLogPrefix(std::string prefix);

// Writes one line; safe to call from any thread (one write(2) per line).
void logLine(std::string_view message);

// The line logLine writes for `message` at `when`, without the newline.
std::string formatLogLine(std::string_view prefix, std::time_t when, std::string_view message);

}  // namespace wv
