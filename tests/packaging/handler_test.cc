// The launcher entry as a desktop uses it, with the programs of this build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/packaging/session.h"
#include "tests/support/wayland.h"

namespace wv::test {
namespace {

const std::string kEntry = sourcePath("packaging/com.wrenvale.Desktop.desktop");

TEST(Handler, DesktopOpensWrenvaleLinksInTheRunningWindow) {
  expectDesktopOpensLinkInWindow(buildPath("app/wrenvale-app"), buildPath("app") + ":" + std::getenv("PATH"),
                                 kEntry, true);
}

// Wayland desktops match a window to its launcher by the window's app id,
// which must be the entry's id.
TEST(Handler, WaylandWindowCarriesTheLauncherId) {
  WaylandSession session;
  auto o = session.options(session.path("app.err"));
  o.env["WRENVALE_APP"] = "http://127.0.0.1:9";  // no hub: the window opens on this origin
  o.env["WRENVALE_STATE"] = session.path("state");
  o.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  Process app = session.run({buildPath("app/wrenvale-app")}, o);
  std::optional<WaylandSession::View> window;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& v : session.views())
          if (v.title == "Wrenvale") window = v;
        return window.has_value();
      },
      60s))
      << readFile(session.path("app.err"));
  EXPECT_EQ(window->appId + ".desktop", std::filesystem::path(kEntry).filename().string());
}

}  // namespace
}  // namespace wv::test
