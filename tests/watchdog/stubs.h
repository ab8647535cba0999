// Stand-in programs on PATH and environment changes undone at the end of a test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The type and permission bits of path itself (links not followed), 0 when
// nothing is there.
inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A test whose PATH starts with its own folder of stand-ins, with a recording
// xdg-open there, and whose HOME is a fresh folder.
class StandInsTest : public ::testing::Test {
 protected:
  TempDir bin, home;
  ScopedEnv env;
  const std::string openLog = bin / "open.log";
  void SetUp() override {
    env.set("PATH", bin.path() + ":/usr/bin:/bin").set("HOME", home.path());
    stubProgram(bin.path(), "xdg-open", recordArgs(openLog));
  }
};

}  // namespace wv::test
