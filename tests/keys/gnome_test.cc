// wrenvale-keys on a real GNOME Shell (headless Wayland). Without the global
// shortcuts portal (GNOME 43 to 47), with gnome-settings-daemon's media keys:
// the key becomes a GNOME custom shortcut, typed keys reach the hub as one
// talk each, and the person's own shortcuts stay as they were. With the
// portal (GNOME 48 and later): GNOME asks the person once, and the key works
// from their Add on.
#include "tests/support/gnome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "keys/portal.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kEntrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:";
constexpr const char* kDir = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
const std::string kTheirs = std::string(kDir) + "custom0/";
const std::string kOurs = std::string(kDir) + "wrenvale-push-to-talk/";
constexpr const char* kCtrl = "29";
constexpr const char* kF8 = "66";
constexpr const char* kF9 = "67";

double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The stand-in hub, the program and the person's own shortcut in a GNOME session.
class GnomeDesk {
 public:
  explicit GnomeDesk(test::GnomeSession::Shortcuts shortcuts = test::GnomeSession::Shortcuts::kCustom)
      : session(shortcuts) {
    state_ = session.path("state");
    session.makeUserDir(state_);
    // Someone's own shortcut, made before ours.
    session.set(kEntrySchema + kTheirs, "name", "'Terminal'");
    session.set(kEntrySchema + kTheirs, "command", "'true'");
    session.set(kEntrySchema + kTheirs, "binding", "'<Super>F5'");
    session.set(kMediaKeys, "custom-keybindings", "['" + kTheirs + "']");

    setKey(R"({"code": "F8", "ctrl": true})");
    auto hubOpts = session.options(session.path("hub.err"));
    hubOpts.stdoutFile = session.path("hub.out");
    hub_.emplace(session.run(
        {test::buildPath("tests/fakes/fakehub"), state_, session.path("script.json"), state_ + "/hub.log"},
        hubOpts));
    if (!test::waitFor(
            [&] { return test::readFile(session.path("hub.out")).find("ready") != std::string::npos; }))
      throw std::runtime_error("the stand-in hub did not start");

    // The program runs from a folder of its own, where the shortcut's
    // command is a wrapper that notes each run and then runs the real one.
    std::string bin = session.path("bin");
    session.makeUserDir(bin);
    std::filesystem::copy_file(test::buildPath("keys/wrenvale-keys"), bin + "/wrenvale-keys");
    test::writeFile(bin + "/wrenvale-keys-press",
                    "#!/bin/sh\ndate +%s.%N >> " + session.path("runs") + "\nexec " +
                        test::buildPath("keys/wrenvale-keys-press") + "\n",
                    0755);
    test::writeFile(session.path("runs"), "", 0666);
    // The portal gives the program its app id only with its desktop entry
    // installed, naming a program that is there.
    std::string apps = session.path("data") + "/applications";
    session.makeUserDir(apps);
    test::writeFile(apps + "/com.wrenvale.Keys.desktop",
                    "[Desktop Entry]\nType=Application\nName=Wrenvale push-to-talk key\nExec=" + bin +
                        "/wrenvale-keys\nNoDisplay=true\n",
                    0644);
    startKeys();
  }

  void startKeys() {
    auto o = session.options(session.path("keys.err"));
    o.env["WRENVALE_STATE"] = state_;
    keys_.emplace(session.run({binDir() + "/wrenvale-keys"}, o));
  }

  void setKey(const std::string& keyJson) {
    test::writeFile(session.path("script.json"), R"({"voice.desktop": {"result": {"key": )" + keyJson + "}}}",
                    0644);
  }

  std::vector<json> args(const std::string& op) const {
    std::vector<json> out;
    std::istringstream log(test::readFile(state_ + "/hub.log"));
    for (std::string line; std::getline(log, line);) {
      auto r = json::parse(line, nullptr, false);
      if (r.is_object() && r["op"] == op) out.push_back(r["args"]);
    }
    return out;
  }
  // The talk as the hub heard it: "down" and "up" in order.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& a : args("voice.key")) out.push_back(a.value("action", ""));
    return out;
  }
  // How many reports had `state` and a detail that starts so.
  std::size_t reports(const std::string& state, const std::string& detailStart) const {
    std::size_t n = 0;
    for (const auto& a : args("voice.report"))
      if (a["state"] == state && a["detail"].get<std::string>().starts_with(detailStart)) ++n;
    return n;
  }
  bool reported(const std::string& state, const std::string& detailStart) const {
    return reports(state, detailStart) > 0;
  }
  std::string list() const { return session.get(kMediaKeys, "custom-keybindings"); }
  std::string ours(const std::string& key) const { return session.get(kEntrySchema + kOurs, key); }
  std::string theirs(const std::string& key) const { return session.get(kEntrySchema + kTheirs, key); }
  // The wall-clock times at which the shortcut's command ran.
  std::vector<double> runs() const {
    std::vector<double> out;
    std::istringstream in(test::readFile(session.path("runs")));
    for (double t; in >> t;) out.push_back(t);
    return out;
  }
  std::string log() const {
    return test::readFile(session.path("keys.err")) + "\n--- media keys:\n" + session.mediaKeysLog() +
           "\n--- session bus (the portal):\n" + session.portalLog();
  }
  void kill() { keys_->signal(SIGKILL), keys_->wait(); }
  std::optional<int> stop() {
    keys_->signal(SIGTERM);
    return keys_->wait();
  }
  bool running() { return keys_->running(); }
  std::string binDir() const { return session.path("bin"); }

  test::GnomeSession session;

 private:
  std::string state_;
  std::optional<test::Process> hub_, keys_;
};

const std::string kBothListed = "['" + kTheirs + "', '" + kOurs + "']";
const std::string kTheirsOnly = "['" + kTheirs + "']";

TEST(KeysOnGnome, TheKeyIsACustomShortcutAndEachPressOneTalk) {
  if (auto why = test::GnomeSession::missing()) GTEST_SKIP() << *why;
  GnomeDesk desk;
  ASSERT_TRUE(test::waitFor([&] { return desk.list() == kBothListed; }, 30s)) << desk.list() << desk.log();
  EXPECT_EQ(desk.ours("binding"), "'<Control>F8'");
  EXPECT_EQ(desk.ours("name"), "'Wrenvale push-to-talk'");
  ASSERT_TRUE(test::waitFor([&] { return desk.reported("ok", "GNOME shortcut"); })) << desk.log();
  // The media keys grab a new binding about half a second after they see it.
  std::this_thread::sleep_for(1500ms);

  // A tap: one talk, ended once no repeat followed.
  ASSERT_TRUE(desk.session.type({std::string(kCtrl) + "+", std::string(kF8) + "+", "50ms",
                                 std::string(kF8) + "-", std::string(kCtrl) + "-"}));
  ASSERT_TRUE(test::waitFor([&] { return desk.actions().size() >= 2; }, 5s)) << desk.log();
  EXPECT_EQ(desk.actions(), (std::vector<std::string>{"down", "up"}));

  // A 2 s hold: the command runs at every repeat, and still one talk, whose
  // "up" follows the last run closely.
  auto runsBefore = desk.runs().size();
  ASSERT_TRUE(desk.session.type({std::string(kCtrl) + "+", std::string(kF8) + "+", "2000ms",
                                 std::string(kF8) + "-", std::string(kCtrl) + "-"}));
  double upSeen = 0;
  ASSERT_TRUE(test::waitFor(
      [&] {
        upSeen = wallNow();
        return desk.actions().size() >= 4;
      },
      5s))
      << desk.log();
  EXPECT_EQ(desk.actions(), (std::vector<std::string>{"down", "up", "down", "up"}));
  auto runs = desk.runs();
  ASSERT_GT(runs.size(), runsBefore + 10) << "the hold repeated";
  EXPECT_LT(upSeen - runs.back(), 0.45 + 0.1) << "the up came late after the last run";
  EXPECT_GT(upSeen - runs.back(), 0.2) << "the up came before the repeats could be over";

  // Another key: the same entry, bound anew.
  desk.setKey(R"({"code": "F9", "ctrl": true})");
  ASSERT_TRUE(test::waitFor([&] { return desk.ours("binding") == "'<Control>F9'"; }, 20s)) << desk.log();
  EXPECT_EQ(desk.list(), kBothListed);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(desk.session.type({std::string(kCtrl) + "+", std::string(kF9) + "+", "50ms",
                                 std::string(kF9) + "-", std::string(kCtrl) + "-"}));
  ASSERT_TRUE(test::waitFor([&] { return desk.actions().size() >= 6; }, 5s)) << desk.log();

  // No key: our entry goes, the person's stays as it was.
  desk.setKey("null");
  ASSERT_TRUE(test::waitFor([&] { return desk.list() == kTheirsOnly; }, 20s)) << desk.list() << desk.log();
  EXPECT_EQ(desk.ours("binding"), "''");
  EXPECT_EQ(desk.theirs("binding"), "'<Super>F5'");
  EXPECT_EQ(desk.theirs("name"), "'Terminal'");
  EXPECT_TRUE(desk.running());

  // A program that ends takes its entry along.
  desk.setKey(R"({"code": "F8", "ctrl": true})");
  ASSERT_TRUE(test::waitFor([&] { return desk.list() == kBothListed; }, 20s)) << desk.log();
  EXPECT_EQ(desk.stop(), 0);
  EXPECT_EQ(desk.list(), kTheirsOnly);
}

TEST(KeysOnGnome, TheShortcutLeftByAKilledProgramIsRemovedOnRequest) {
  if (auto why = test::GnomeSession::missing()) GTEST_SKIP() << *why;
  GnomeDesk desk;
  ASSERT_TRUE(test::waitFor([&] { return desk.list() == kBothListed; }, 30s)) << desk.list() << desk.log();
  desk.kill();
  EXPECT_EQ(desk.list(), kBothListed) << "a killed program cannot take it away itself";
  auto removed = desk.session.output({desk.binDir() + "/wrenvale-keys", "--remove-gnome-shortcut"});
  ASSERT_TRUE(removed) << test::readFile(desk.session.path("output.err"));
  EXPECT_EQ(desk.list(), kTheirsOnly);
  EXPECT_EQ(desk.theirs("binding"), "'<Super>F5'");
}

// The first words of the reports on GNOME's dialog and of the key's working.
const std::string kAwaiting(kAwaitingConfirmText.substr(0, 40));
const std::string kDeclined(kGnomeDeclinedText.substr(0, 30));
const std::string kBound(kGnomePortalText.substr(0, 30));

TEST(KeysOnGnomePortal, ThePersonAddsTheKeyOnceOrCancelsIt) {
  if (auto why = test::GnomeSession::missingPortal()) GTEST_SKIP() << *why;
  GnomeDesk desk(test::GnomeSession::Shortcuts::kPortal);
  auto tap = [&] {
    return desk.session.type({std::string(kCtrl) + "+", std::string(kF8) + "+", "50ms",
                              std::string(kF8) + "-", std::string(kCtrl) + "-"});
  };

  // GNOME asks, and the report says so for as long as the person takes.
  ASSERT_TRUE(test::waitFor([&] { return desk.reported("unavailable", kAwaiting); }, 120s)) << desk.log();
  ASSERT_TRUE(desk.session.dialogButton("Cancel", true, 60s)) << "no dialog\n" << desk.log();
  ASSERT_TRUE(test::waitFor([&] { return desk.reported("unavailable", kDeclined); }, 30s)) << desk.log();
  // The passes go on (each asks the hub for the key) without a new dialog.
  auto asked = desk.args("voice.desktop").size();
  ASSERT_TRUE(test::waitFor([&] { return desk.args("voice.desktop").size() >= asked + 3; }, 60s))
      << desk.log();
  EXPECT_FALSE(desk.session.dialogButton("Add", false, 3s)) << "asked again";
  EXPECT_EQ(desk.reports("unavailable", kAwaiting), 1u);

  // Started again, it asks again; Add makes the key work.
  EXPECT_EQ(desk.stop(), 0);
  desk.startKeys();
  ASSERT_TRUE(test::waitFor([&] { return desk.reports("unavailable", kAwaiting) == 2; }, 60s)) << desk.log();
  ASSERT_TRUE(desk.session.dialogButton("Add", true, 60s)) << "no dialog\n" << desk.log();
  ASSERT_TRUE(test::waitFor([&] { return desk.reported("ok", kBound); }, 30s)) << desk.log();

  // A tap: one talk.
  ASSERT_TRUE(tap());
  ASSERT_TRUE(test::waitFor([&] { return desk.actions().size() >= 2; }, 10s)) << desk.log();
  EXPECT_EQ(desk.actions(), (std::vector<std::string>{"down", "up"}));
  // A 2 s hold, through GNOME's repeats: still one talk.
  ASSERT_TRUE(desk.session.type({std::string(kCtrl) + "+", std::string(kF8) + "+", "2000ms",
                                 std::string(kF8) + "-", std::string(kCtrl) + "-"}));
  ASSERT_TRUE(test::waitFor([&] { return desk.actions().size() >= 4; }, 10s)) << desk.log();
  EXPECT_EQ(desk.actions(), (std::vector<std::string>{"down", "up", "down", "up"}));

  // Started again: bound at once, with no dialog, and the key works.
  EXPECT_EQ(desk.stop(), 0);
  desk.startKeys();
  ASSERT_TRUE(test::waitFor([&] { return desk.reports("ok", kBound) == 2; }, 60s)) << desk.log();
  EXPECT_EQ(desk.reports("unavailable", kAwaiting), 2u) << "asked again";
  ASSERT_TRUE(tap());
  ASSERT_TRUE(test::waitFor([&] { return desk.actions().size() >= 6; }, 10s)) << desk.log();
  EXPECT_EQ(desk.actions(), (std::vector<std::string>{"down", "up", "down", "up", "down", "up"}));
}

}  // namespace
}  // namespace wv::keys
