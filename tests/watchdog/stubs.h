// Stand-in programs on PATH and environment changes undone at the end of a test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "tests/fakes/notifications.h"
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

// Standard error goes to the file `path` while this lives.
class StderrTo {
 public:
  explicit StderrTo(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ::dup2(file.get(), STDERR_FILENO);
  }
  ~StderrTo() { ::dup2(saved_.get(), STDERR_FILENO); }
  StderrTo(const StderrTo&) = delete;
  StderrTo& operator=(const StderrTo&) = delete;

 private:
  UniqueFd saved_;
};

// A test whose HOME is a fresh folder and whose browser is the stand-in of
// tests/fakes, which records what it opens in `openLog`.
class StandInsTest : public ::testing::Test {
 protected:
  TempDir tmp, home;
  ScopedEnv env;
  const std::string openLog = tmp / "open.log";
  void SetUp() override {
    useStandInBrowser();
    env.set("HOME", home.path()).set("WV_TEST_OPEN_LOG", openLog);
  }
  // What the stand-in browser logs for one page opened with `token` ("-": none).
  // GIO hands a local file to the handler as a path.
  static std::string opened(const std::string& path, const std::string& token) {
    return path + "\ntoken=" + token + "\nstartup=" + token + "\n--\n";
  }
};

}  // namespace wv::test
