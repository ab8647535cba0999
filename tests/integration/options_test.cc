// --help and --version of both programs: answered on standard output with
// status 0 before the program does anything else. The app runs with no
// display and an empty runtime folder: had it gone on, it would have made its
// socket there and ended with status 1; the keys program would not have ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/desktop.h"

namespace wv {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* name;
  const char* program;  // path in the build tree
  const char* arg;
  std::string wantPrefix;
  bool whole;  // the output is exactly wantPrefix
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class InfoOption : public testing::TestWithParam<Case> {};

TEST_P(InfoOption, PrintsAndEndsBeforeAnythingElse) {
  const Case& c = GetParam();
  test::TempDir dir;
  const std::string runtime = dir / "runtime";
  std::filesystem::create_directory(runtime);
  test::Process::Options opts;
  opts.env = {{"XDG_RUNTIME_DIR", runtime}, {"HOME", dir / "home"}, {"WRENVALE_STATE", dir / "state"}};
  opts.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  opts.stdoutFile = dir / "out";
  opts.stderrFile = dir / "err";
  test::Process p({test::buildPath(c.program), c.arg, "wrenvale://open?to=chat"}, opts);

  EXPECT_EQ(p.wait(10s), 0);
  const std::string out = test::readFile(dir / "out");
  if (c.whole)
    EXPECT_EQ(out, c.wantPrefix);
  else
    EXPECT_EQ(out.rfind(c.wantPrefix, 0), 0u) << out;
  EXPECT_EQ(test::readFile(dir / "err"), "");
  EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "the program made files in its runtime folder";
  EXPECT_FALSE(std::filesystem::exists(dir / "home"));
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, InfoOption,
    testing::Values(
        Case{"AppVersion", "app/wrenvale-app", "--version", "wrenvale-app " WV_VERSION "\n", true},
        Case{"AppHelp", "app/wrenvale-app", "--help", "Usage: wrenvale-app [--background", false},
        Case{"KeysVersion", "keys/wrenvale-keys", "--version", "wrenvale-keys " WV_VERSION "\n", true},
        Case{"KeysHelp", "keys/wrenvale-keys", "--help", "Usage: wrenvale-keys\n", false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wv
