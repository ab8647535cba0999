/*
 * Builds log lines and writes them to standard error along two paths with the same layout. The
 * ordinary path copies the shared prefix under a mutex and formats with strings and the C
 * library's local time. The signal path gets its prefix and UTC offset as arguments and fills a
 * fixed stack buffer by arithmetic, so it needs neither the mutex nor the heap. Its caller
 * therefore has to fetch the offset beforehand, in normal context.
 */
#include "common/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace wv {
namespace {
std::mutex prefixMu;
std::string logPrefix;
}  // namespace

void setLogPrefix(std::string prefix) {
  std::lock_guard lock(prefixMu);
  logPrefix = std::move(prefix);
}

std::string formatLogLine(std::string_view prefix, std::time_t when, std::string_view message) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(prefix);
  line += stamp;
  line += message;
  return line;
}

void logLine(std::string_view message) {
  std::string prefix;
  {
    // Held just for the copy, so a slow write to standard error does not block other threads here.
    std::lock_guard lock(prefixMu);
    prefix = logPrefix;
  }
  std::string line = formatLogLine(prefix, std::time(nullptr), message);
  line += '\n';
  // One write per line, so lines from several tasks never interleave.
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

long localUtcOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Includes daylight saving as in force now, so a stored value goes stale when the clocks change.
  return tm.tm_gmtoff;
}

namespace {

// Appends `n` as `width` digits, zero-padded.
char* putDigits(char* out, long n, int width) {
  // Fills from the last digit backwards. n must not be negative, and digits beyond width are lost
  // at the front.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = char('0' + n % 10);
    n /= 10;
  }
  return out + width;
}

// "YYYY/MM/DD HH:MM:SS " for seconds since 1970 on the local clock, with only
// arithmetic (days to a civil date after H. Hinnant's algorithm).
char* putStamp(char* out, long long local) {
  long long days = local / 86400, secs = local % 86400;
  // Division rounds toward zero, so times before 1970 need this step: -1 becomes day -1 and second
  // 86399, which is 1969/12/31 23:59:59.
  if (secs < 0) secs += 86400, --days;
  // Days are counted from 1 March of year 0, which puts the leap day at the end of a year; an era
  // is 400 years, or 146097 days. For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and
  // mp 10, which gives 1970/01/01.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long day = long(doy - (153 * mp + 2) / 5 + 1);
  const long month = long(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  const long year = long(yoe + era * 400 + (month <= 2));
  out = putDigits(out, year, 4);
  *out++ = '/';
  out = putDigits(out, month, 2);
  *out++ = '/';
  out = putDigits(out, day, 2);
  *out++ = ' ';
  out = putDigits(out, long(secs / 3600), 2);
  *out++ = ':';
  out = putDigits(out, long(secs / 60 % 60), 2);
  *out++ = ':';
  out = putDigits(out, long(secs % 60), 2);
  *out++ = ' ';
  return out;
}

}  // namespace

std::size_t formatSignalLogLine(char (&line)[512], std::string_view prefix, long long localSeconds,
                                std::string_view message) noexcept {
  // Room is kept for the stamp and the newline.
  char* out = line;
  auto put = [&](std::string_view text) {
    // Cuts the text to the space left, less one byte for the newline.
    const std::size_t n = std::min<std::size_t>(text.size(), std::size_t(line + sizeof line - 1 - out));
    std::memcpy(out, text.data(), n);
    out += n;
  };
  // putStamp does not check bounds, so the prefix is capped first. A full 64-byte prefix and a
  // 20-byte stamp leave 427 bytes for the message; the rest is dropped.
  put(prefix.substr(0, 64));
  out = putStamp(out, localSeconds);
  put(message);
  *out++ = '\n';
  return std::size_t(out - line);
}

void logLineFromSignal(std::string_view prefix, long utcOffset, std::string_view message) noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char line[512];
  const std::size_t size = formatSignalLogLine(line, prefix, (long long)now.tv_sec + utcOffset, message);
  ssize_t n = ::write(STDERR_FILENO, line, size);
  (void)n;
}

}  // namespace wv
