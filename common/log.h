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

// The offset of local time from UTC now, in seconds, for logLineFromSignal.
long localUtcOffset();

// logLine for a fatal-signal handler, where nothing may allocate, lock or
// read the time zone: `prefix` given, the local time taken as UTC shifted by
// `utcOffset` (read beforehand), a message up to about 400 bytes.
void logLineFromSignal(std::string_view prefix, long utcOffset, std::string_view message) noexcept;

// What logLineFromSignal writes for local time `localSeconds` (seconds since
// 1970 on the local clock), newline included, into `out`; the length used.
std::size_t formatSignalLogLine(char (&out)[512], std::string_view prefix, long long localSeconds,
                                std::string_view message) noexcept;

}  // namespace wv
