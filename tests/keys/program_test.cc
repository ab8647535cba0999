// The real wrenvale-keys against the stand-in hub program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "keys/portal.h"
#include "keys/session.h"
#include "keys/x11.h"
#include "tests/fakes/portal.h"
#include "tests/keys/xclient.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The stand-in hub program in `dir`, answering "voice.desktop" with `key`.
class HubProgram {
 public:
  HubProgram(const test::TempDir& dir, const std::string& keyJson) : dir_(dir) {
    setKey(keyJson);
    test::Process::Options opts;
    opts.stdoutFile = dir / "hub.out";
    hub_.emplace(std::vector<std::string>{test::buildPath("tests/fakes/fakehub"), dir.path(),
                                          dir / "script.json", dir / "hub.log"},
                 opts);
    if (!test::waitFor([&] { return test::readFile(dir / "hub.out").find("ready") != std::string::npos; }))
      throw std::runtime_error("the stand-in hub did not start");
  }

  void setKey(const std::string& keyJson) {
    test::writeFile(dir_ / "script.json", R"({"voice.desktop": {"result": {"key": )" + keyJson + "}}}");
  }

  // The requests so far, decoded.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::string log = test::readFile(dir_ / "hub.log");
    for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(json::parse(log.substr(at, nl - at)));
    return out;
  }

  // The args of every request for `op`.
  std::vector<json> args(const std::string& op) const {
    std::vector<json> out;
    for (const auto& r : requests())
      if (r["op"] == op) out.push_back(r["args"]);
    return out;
  }

  bool reported(const std::string& state, const std::string& detail) const {
    json want = {{"app", "keys"}, {"state", state}, {"detail", detail}};
    for (const auto& a : args("voice.report"))
      if (a == want) return true;
    return false;
  }

 private:
  const test::TempDir& dir_;
  std::optional<test::Process> hub_;
};

test::Process startKeys(const test::TempDir& dir, std::map<std::string, std::string> env,
                        std::vector<std::string> unset) {
  test::Process::Options opts;
  opts.env = std::move(env);
  opts.env["WRENVALE_STATE"] = dir.path();
  opts.env["HOME"] = dir.path();
  opts.unset = std::move(unset);
  opts.stderrFile = dir / "keys.err";
  return test::Process({test::buildPath("keys/wrenvale-keys")}, opts);
}

TEST(KeysProgram, HoldsTheHubsKeyAndForwardsEveryPressAndRelease) {
  test::Xvfb xvfb;
  test::TempDir dir;
  HubProgram hub(dir, R"({"code": "KeyA", "ctrl": true})");
  auto keys = startKeys(dir, {{"DISPLAY", xvfb.display()}}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); }));
  EXPECT_EQ(hub.args("voice.desktop").at(0), nullptr);

  test::XClient other(xvfb.display());
  other.press(test::kXCtrl);
  other.press(test::kXA);
  other.release(test::kXA);
  other.release(test::kXCtrl);
  ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 2; }));
  EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));

  hub.setKey("null");
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("off", ""); }));
  EXPECT_TRUE(keys.running());
  std::string log = test::readFile(dir / "keys.err");
  EXPECT_EQ(log.rfind("wrenvale-keys: ", 0), 0u) << log;
  EXPECT_NE(log.find(R"(key {"code":"KeyA","ctrl":true}: ok )"
                     "\n"),
            std::string::npos)
      << log;
}

TEST(KeysProgram, ReportsWhyNoKeyCanBeHeld) {
  test::SessionBus bus;
  test::FakePortal portal(bus.address(), false);
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string_view detail;
  };
  const Case cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
       {"XDG_SESSION_TYPE"},
       kNoPortalText},
      {{{"XDG_SESSION_TYPE", "x11"}}, {"DISPLAY", "WAYLAND_DISPLAY"}, kNoDisplayText},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    HubProgram hub(dir, R"({"code": "KeyA"})");
    auto keys = startKeys(dir, c.env, c.unset);
    EXPECT_TRUE(test::waitFor([&] { return hub.reported("unavailable", std::string(c.detail)); }))
        << c.detail;
    EXPECT_TRUE(keys.running());
  }
}

TEST(KeysProgram, OnWaylandThePortalsShortcutIsTheKey) {
  test::SessionBus bus;
  test::FakePortal portal(bus.address());
  test::TempDir dir;
  HubProgram hub(dir, R"({"code": "F8", "shift": true})");
  auto keys = startKeys(dir, {{"WAYLAND_DISPLAY", "wayland-9"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                        {"DISPLAY", "XDG_SESSION_TYPE"});
  ASSERT_TRUE(test::waitFor([&] { return hub.reported("ok", ""); })) << test::readFile(dir / "keys.err");
  ASSERT_EQ(portal.calls("BindShortcuts").size(), 1u);

  portal.emitShortcut(true, "talk");
  portal.emitShortcut(true, "talk");
  portal.emitShortcut(false, "talk");
  ASSERT_TRUE(test::waitFor([&] { return hub.args("voice.key").size() >= 2; }));
  EXPECT_EQ(hub.args("voice.key"), (std::vector<json>{{{"action", "down"}}, {{"action", "up"}}}));
  EXPECT_TRUE(keys.running());
}

}  // namespace
}  // namespace wv::keys
