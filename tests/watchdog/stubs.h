// Stand-in programs on PATH and environment changes undone at the end of a test.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/desktop.h"

namespace wv::test {

// Sets (or, with nullopt, unsets) variables and restores them on destruction.
class ScopedEnv {
 public:
  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
    return *this;
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes an executable /bin/sh script `name` into `dir`.
inline void stubProgram(const std::string& dir, const std::string& name, const std::string& body) {
  writeFile(dir + "/" + name, "#!/bin/sh\n" + body, 0755);
}

// The script line that appends the script's arguments, one a line, and a
// "--" line to `log`.
inline std::string recordArgs(const std::string& log) {
  return "printf '%s\\n' \"$@\" -- >> '" + log + "'\n";
}

}  // namespace wv::test
