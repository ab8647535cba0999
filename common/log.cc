#include "common/log.h"

#include <unistd.h>

#include <cstdio>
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
    std::lock_guard lock(prefixMu);
    prefix = logPrefix;
  }
  std::string line = formatLogLine(prefix, std::time(nullptr), message);
  line += '\n';
  // One write per line, so lines from several tasks never interleave.
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

}  // namespace wv
