// The launcher entry as a desktop uses it, with the programs of this build.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/packaging/session.h"

namespace wv::test {
namespace {

TEST(Handler, DesktopOpensWrenvaleLinksInTheRunningWindow) {
  expectDesktopOpensLinkInWindow(buildPath("app/wrenvale-app"), buildPath("app") + ":" + std::getenv("PATH"),
                                 sourcePath("packaging/com.wrenvale.Desktop.desktop"), true);
}

}  // namespace
}  // namespace wv::test
