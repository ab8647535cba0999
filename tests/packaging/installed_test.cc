// The installed .deb (scripts/test-package installs it, runs these, and
// removes it again). Skipped unless WV_PACKAGE_INSTALLED is set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "tests/packaging/session.h"

namespace wv::test {
namespace {

constexpr const char* kLauncher = "/usr/share/applications/com.wrenvale.Desktop.desktop";
constexpr const char* kUnit = "/usr/lib/systemd/user/wrenvale-keys.service";

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without the package reports
    // skips instead of failures.
    if (!std::getenv("WV_PACKAGE_INSTALLED")) GTEST_SKIP() << "run by scripts/test-package";
  }
  // One path to a line as dpkg prints them, directories included. Error output lands in the same
  // text, so a failed query gives a set without the wanted paths and the lookups fail.
  static std::set<std::string> packageFiles() {
    std::set<std::string> files;
    std::istringstream lines(runTool({"dpkg", "-L", "wrenvale-desktop"}).out);
    for (std::string line; std::getline(lines, line);) files.insert(line);
    return files;
  }
  // The program an Exec line starts, as a path.
  static std::string program(const std::string& exec) {
    // Cuts at the first space, or takes the whole value if there is none: "wrenvale-app %u" gives
    // /usr/bin/wrenvale-app, while an absolute path stays as it is. An absent key gives
    // "/usr/bin/", which matches no listed file.
    std::string first = exec.substr(0, exec.find(' '));
    return first.starts_with('/') ? first : "/usr/bin/" + first;
  }
};

TEST_F(Installed, PackageHoldsWhatItsEntriesName) {
  auto files = packageFiles();
  auto has = [&](const std::string& f) { return files.count(f) == 1; };
  const std::string entries[] = {kLauncher, "/usr/share/applications/com.wrenvale.Keys.desktop",
                                 "/etc/xdg/autostart/wrenvale-app.desktop",
                                 "/etc/xdg/autostart/wrenvale-keys.desktop"};
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry);
    // The steps below read the entry from disk, so a missing one ends the test here.
    ASSERT_TRUE(has(entry));
    auto valid = runTool({"desktop-file-validate", entry});
    EXPECT_EQ(valid.status, 0) << valid.out;
    EXPECT_TRUE(has(program(entryValue(entry, "Exec"))));
    EXPECT_TRUE(has(program(entryValue(entry, "TryExec"))));
    const std::string icon = entryValue(entry, "Icon");
    // The icon name comes from the entry itself, so renaming it on one side only, entry or
    // package, fails here.
    for (int size : {WV_ICON_SIZES}) {
      const std::string n = std::to_string(size);
      EXPECT_TRUE(has("/usr/share/icons/hicolor/" + n + "x" + n + "/apps/" + icon + ".png")) << n;
    }
    EXPECT_TRUE(has("/usr/share/icons/hicolor/scalable/apps/" + icon + ".svg"));
  }
  // The modules the program loads once it is the instance.
  int modules = 0;
  // Matched by the end of the path, which leaves the library directory above it free. Each path
  // adds one at most and the set has no duplicates, so 2 means one of each module.
  for (const auto& f : files)
    modules +=
        f.ends_with("/wrenvale-app/wrenvale-shell.so") || f.ends_with("/wrenvale-app/wrenvale-instance.so");
  EXPECT_EQ(modules, 2);

  const std::string metainfo = "/usr/share/metainfo/com.wrenvale.Desktop.metainfo.xml";
  ASSERT_TRUE(has(metainfo));
  auto valid = runTool({"appstreamcli", "validate", "--no-net", metainfo});
  EXPECT_EQ(valid.status, 0) << valid.out;

  ASSERT_TRUE(has(kUnit));
  std::string unit = readFile(kUnit);
  // The newline in the searched text pins the end of the command: an added argument would fail.
  EXPECT_NE(unit.find("ExecStart=/usr/bin/wrenvale-keys\n"), std::string::npos);
  EXPECT_TRUE(has("/usr/bin/wrenvale-keys"));
  EXPECT_TRUE(has("/usr/bin/wrenvale-keys-press")) << "the GNOME shortcut's command";
  // A user manager reads it with the user units it names.
  TempDir run;
  ::chmod(run.path().c_str(), 0700);
  // The user manager's tool gets a runtime directory of its own, private to its owner, instead of
  // depending on a login session.
  Process::Options o;
  o.env["XDG_RUNTIME_DIR"] = run.path();
  auto verify = runTool({"systemd-analyze", "--user", "verify", kUnit}, o);
  EXPECT_EQ(verify.status, 0) << verify.out;
}

TEST_F(Installed, DesktopOpensWrenvaleLinksInTheInstalledWindow) {
  // No entry is copied into the session: the lookup has to find the one the package installed
  // system-wide.
  expectDesktopOpensLinkInWindow("/usr/bin/wrenvale-app", std::getenv("PATH"), kLauncher, false);
}

}  // namespace
}  // namespace wv::test
