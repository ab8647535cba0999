// The clipboard readers under a private X server, with xclip and a small
// owner of our own, and wl-paste stand-ins; the reading of one GetProperty
// reply on its own; the choice of reader; and the real program on Wayland
// compositors with and without data-control.
#include "keys/clipboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "tests/keys/clipowner.h"
#include "tests/support/desktop.h"
#include "tests/support/wayland.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using test::ClipboardOwner;
using Mode = ClipboardOwner::Mode;
using nlohmann::json;

template <class E>
std::string errorOf(const std::expected<std::string, E>& r) {
  return r ? "(text: " + *r + ")" : r.error().message;
}

class KeysClipboard : public ::testing::Test {
 protected:
  test::Xvfb xvfb;
  X11Clipboard reader;
};

TEST_F(KeysClipboard, TextFromXclipComesBackExactly) {
  test::TempDir dir;
  const std::string text = "  code ÄÖ-42\n\tsecond line ";
  test::writeFile(dir / "text", text);
  test::Process xclip(
      {"xclip", "-display", xvfb.display(), "-selection", "clipboard", "-quiet", "-i", dir / "text"});
  Result<std::string> got;
  ASSERT_TRUE(test::waitFor([&] { return (got = reader.read(xvfb.display())).has_value(); })) << errorOf(got);
  EXPECT_EQ(*got, text);
  EXPECT_TRUE(reader.connected());
}

TEST_F(KeysClipboard, OwnersAnswers) {
  const std::string big(20000, 'x');
  struct Case {
    Mode mode;
    std::string text;
    Result<std::string> want;
  };
  const Case cases[] = {
      {Mode::kUtf8, "ABCD-1234", std::string("ABCD-1234")},
      {Mode::kString, "caf\xe9", std::string("caf\xe9")},  // Latin-1 bytes as they are
      {Mode::kIncr, "in pieces", fail(std::string(kNoTextText))},
      {Mode::kUtf8, big, big.substr(0, 16384)},
  };
  for (const auto& c : cases) {
    ClipboardOwner owner(xvfb.display(), c.mode, c.text);
    auto got = reader.read(xvfb.display());
    EXPECT_EQ(got.has_value(), c.want.has_value()) << errorOf(got);
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want);
    } else if (!got && !c.want) {
      EXPECT_EQ(got.error().message, c.want.error().message);
    }
    EXPECT_EQ(owner.requests(), 1);
    EXPECT_TRUE(reader.connected());
  }
}

TEST_F(KeysClipboard, NoOwnerKeepsTheConnectionSilenceDropsIt) {
  auto got = reader.read(xvfb.display());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kNoTextText);
  EXPECT_TRUE(reader.connected());

  {
    ClipboardOwner silent(xvfb.display(), Mode::kSilent, "");
    auto start = Clock::now();
    got = reader.read(xvfb.display());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, kNoClipboardAnswerText);
    EXPECT_GE(Clock::now() - start, kX11ClipboardLimit);
    EXPECT_FALSE(reader.connected());
  }
  ClipboardOwner owner(xvfb.display(), Mode::kUtf8, "after");
  got = reader.read(xvfb.display());
  EXPECT_EQ(got.value_or(""), "after") << errorOf(got);
}

TEST(KeysClipboardServer, UnreachableServerGivesItsError) {
  X11Clipboard reader;
  // A display number nobody serves.
  auto got = reader.read(":4711");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "cannot open display :4711");
  EXPECT_FALSE(reader.connected());
}

// A GetProperty reply as libxcb hands it over: the header, then the value
// padded to four-byte units. `count` is the header's item count.
std::vector<std::uint32_t> propertyReply(xcb_atom_t type, std::uint8_t format, const std::string& value,
                                         std::uint32_t count) {
  std::vector<std::uint32_t> buf(8 + (value.size() + 3) / 4);
  auto* reply = reinterpret_cast<xcb_get_property_reply_t*>(buf.data());
  reply->response_type = 1;
  reply->format = format;
  reply->length = std::uint32_t(buf.size() - 8);
  reply->type = type;
  reply->value_len = count;
  std::memcpy(buf.data() + 8, value.data(), value.size());
  return buf;
}

TEST(KeysClipboardReply, TextFromTheReplyAlone) {
  constexpr xcb_atom_t kUtf8 = 300, kIncr = 301;
  const std::string big(20000, 'y');
  struct Case {
    xcb_atom_t type;
    std::uint8_t format;
    std::string value;
    std::uint32_t count;
    Result<std::string> want;
  };
  const Case cases[] = {
      {kUtf8, 8, "ABCD-1234", 9, std::string("ABCD-1234")},
      {XCB_ATOM_STRING, 8, "caf\xe9", 4, std::string("caf\xe9")},
      {kUtf8, 32, "WXYZ9876", 2, std::string("WXYZ9876")},
      {kIncr, 32, std::string("\x20\x4e\0\0", 4), 1, fail(std::string(kNoTextText))},
      {XCB_ATOM_NONE, 0, "", 0, fail(std::string(kNoTextText))},
      {kUtf8, 8, big, 20000, big.substr(0, 16384)},
      // A header that claims more than the reply holds, once read past its end.
      {kUtf8, 32, "WXYZ9876", 0x0eb20200, fail(std::string(kCutShortText))},
      {kUtf8, 8, "ABCD", 5, fail(std::string(kCutShortText))},
  };
  for (const auto& c : cases) {
    auto buf = propertyReply(c.type, c.format, c.value, c.count);
    auto got = propertyText(*reinterpret_cast<const xcb_get_property_reply_t*>(buf.data()), kUtf8);
    EXPECT_EQ(errorOf(got), errorOf(c.want)) << c.value.substr(0, 20);
  }
}

TEST(KeysClipboardPlan, WlPasteOnlyWhereTheCompositorOffersDataControl) {
  using Globals = std::optional<std::vector<std::string>>;
  const Globals notWayland;
  const Globals dataControl =
      std::vector<std::string>{"wl_compositor", "wl_seat", "zwlr_data_control_manager_v1"};
  // What GNOME's compositor offers: wl-paste would map a window to read.
  const Globals focusOnly =
      std::vector<std::string>{"wl_compositor", "wl_seat", "ext_data_control_manager_v1"};
  const std::string wl = "/usr/bin/wl-paste", x = ":1";
  struct Case {
    Globals globals;
    std::string display, wlPaste;
    ClipPlan want;
  };
  const Case cases[] = {
      {dataControl, x, wl, {wl, x, {}}},
      {dataControl, "", wl, {wl, "", {}}},
      {dataControl, x, "", {"", x, {}}},
      {dataControl, "", "", {"", "", kNoClipboardText}},
      {focusOnly, x, wl, {"", x, {}}},
      {focusOnly, x, "", {"", x, {}}},
      {focusOnly, "", wl, {"", "", kFocusOnlyText}},
      {focusOnly, "", "", {"", "", kNoClipboardText}},
      {notWayland, x, wl, {"", x, {}}},
      {notWayland, "", wl, {"", "", kNoClipboardText}},
      {notWayland, "", "", {"", "", kNoClipboardText}},
  };
  for (const auto& c : cases) {
    auto got = chooseClipPlan(c.globals, c.display, c.wlPaste);
    EXPECT_EQ(got, c.want) << (c.globals ? c.globals->back() : "no Wayland") << " display '" << c.display
                           << "' wl-paste '" << c.wlPaste << "': got '" << got.wlPaste << "' '" << got.display
                           << "' '" << got.unreadable << "'";
  }
}

// The reading by a plan, with wl-paste stand-ins that record their runs.
class KeysClipboardByPlan : public ::testing::Test {
 protected:
  // A wl-paste that records its arguments and runs `body`.
  void wlPaste(const std::string& body) {
    test::writeFile(dir / "wl-paste", "#!/bin/sh\necho \"$@\" >> " + (dir / "args") + "\n" + body + "\n",
                    0755);
  }

  // A clipboard that always plans `plan`, counting the plans it makes.
  Clipboard clipboard(ClipPlan plan, std::stop_token stop = {}) {
    return Clipboard(stop, [this, plan](std::stop_token) {
      ++plans;
      return plan;
    });
  }

  test::TempDir dir;
  int plans = 0;
};

TEST_F(KeysClipboardByPlan, WlPasteOutputUnchanged) {
  auto reader = clipboard({dir / "wl-paste", "", {}});
  wlPaste("printf ' WXYZ-9876\\n\\n'");
  auto got = reader.read();
  EXPECT_EQ(got.value_or("(failed)"), " WXYZ-9876\n\n") << errorOf(got);
  EXPECT_EQ(test::readFile(dir / "args"), "--no-newline --type text/plain\n");

  wlPaste("true");
  EXPECT_EQ(reader.read().value_or("(failed)"), "");
}

// A huge clipboard is read only as far as a code could reach, like the X11
// read, and wl-paste is stopped rather than drained.
TEST_F(KeysClipboardByPlan, WlPasteOutputIsCutAtTheCapAndTheChildStopped) {
  auto reader = clipboard({dir / "wl-paste", "", {}});
  wlPaste("head -c 1048576 /dev/zero | tr '\\0' x; echo done > " + (dir / "finished"));
  auto start = Clock::now();
  auto got = reader.read();
  ASSERT_TRUE(got) << errorOf(got);
  EXPECT_EQ(*got, std::string(16384, 'x'));
  EXPECT_LT(Clock::now() - start, kWlPasteLimit);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::readFile(dir / "finished"), "") << "wl-paste ran on to its end";
}

TEST_F(KeysClipboardByPlan, WlPasteFailureFallsBackToX11) {
  test::Xvfb xvfb;
  ClipboardOwner owner(xvfb.display(), Mode::kUtf8, "from X");
  auto reader = clipboard({dir / "wl-paste", xvfb.display(), {}});
  for (const char* body : {"exit 1", "exec sleep 10"}) {
    wlPaste(body);
    auto start = Clock::now();
    auto got = reader.read();
    EXPECT_EQ(got.value_or("(failed)"), "from X") << body << ": " << errorOf(got);
    EXPECT_LT(Clock::now() - start, 9s) << body;
  }
}

// The session is looked at once per watching phase, and a plan that reads
// nothing starts nothing.
TEST_F(KeysClipboardByPlan, PlannedOncePerPhaseAndNothingStartedWithoutAReader) {
  wlPaste("echo should-not-run");
  auto reader = clipboard({"", "", kFocusOnlyText});
  for (int i = 0; i < 3; ++i) {
    auto got = reader.read();
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message, kFocusOnlyText);
  }
  EXPECT_EQ(plans, 1);
  reader.endPhase();
  (void)reader.read();
  EXPECT_EQ(plans, 2);
  EXPECT_EQ(test::readFile(dir / "args"), "");
}

// A stop ends a read at once, in wl-paste or in the X11 wait, and the read
// says so rather than trying the next reader.
TEST_F(KeysClipboardByPlan, AStopEndsAReadAtOnce) {
  test::Xvfb xvfb;
  ClipboardOwner silent(xvfb.display(), Mode::kSilent, "");
  wlPaste("exec sleep 10");
  struct Case {
    ClipPlan plan;
    std::function<bool()> reading;
  };
  const Case cases[] = {
      {{dir / "wl-paste", xvfb.display(), {}}, [&] { return !test::readFile(dir / "args").empty(); }},
      {{"", xvfb.display(), {}}, [&] { return silent.requests() > 0; }},
  };
  for (const auto& c : cases) {
    std::stop_source stop;
    auto reader = clipboard(c.plan, stop.get_token());
    std::jthread stopper([&] {
      if (test::waitFor(c.reading)) stop.request_stop();
    });
    auto got = reader.read();
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message, kStoppedText) << c.plan.wlPaste;
  }
}

// The real program, run as the session's user with the stand-in hub, on a
// compositor that offers data-control (sway) and on one that does not
// (weston, with its Xwayland). The wl-paste first on its PATH records each run
// before it hands over to the real one, which on weston would read only by
// taking the keyboard focus.
class KeysClipboardOnWayland : public ::testing::Test {
 protected:
  void start(test::Compositor compositor, bool withDisplay) {
    session.emplace(compositor);
    state = session->path("state");
    bin = session->path("bin");
    session->makeUserDir(state);
    session->makeUserDir(bin);
    test::writeFile(bin + "/wl-paste",
                    "#!/bin/sh\necho run >> " + bin + "/runs\nexec /usr/bin/wl-paste \"$@\"\n", 0755);
    test::writeFile(
        session->path("script.json"),
        R"({"voice.desktop": {"result": {"key": null}},)"
        R"( "signin.watch": {"result": {"watching": [{"cli": "gh", "shape": "^[A-Z]{4}-[0-9]{4}$"}]}}})");
    auto hubOpts = session->options();
    hubOpts.stdoutFile = session->path("hub.out");
    hub.emplace(session->run(
        {test::buildPath("tests/fakes/fakehub"), state, session->path("script.json"), state + "/hub.log"},
        hubOpts));
    ASSERT_TRUE(test::waitFor(
        [&] { return test::readFile(session->path("hub.out")).find("ready") != std::string::npos; }));

    auto keysOpts = session->options(session->path("keys.err"));
    keysOpts.env["WRENVALE_STATE"] = state;
    keysOpts.env["PATH"] = bin + ":" + keysOpts.env["PATH"];
    if (!withDisplay) {
      keysOpts.env.erase("DISPLAY");
      keysOpts.unset.push_back("DISPLAY");
    }
    keys.emplace(session->run({test::buildPath("keys/wrenvale-keys")}, keysOpts));
  }

  std::vector<json> hubRequests() const {
    std::vector<json> out;
    std::string log = test::readFile(state + "/hub.log");
    for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(json::parse(log.substr(at, nl - at)));
    return out;
  }

  bool handedOver() const {
    const json want = {{"args", {{"cli", "gh"}, {"code", "ABCD-1234"}}}, {"op", "signin.code"}};
    auto all = hubRequests();
    return std::find(all.begin(), all.end(), want) != all.end();
  }

  std::string keysLog() const { return test::readFile(session->path("keys.err")); }
  std::string wlPasteRuns() const { return test::readFile(bin + "/runs"); }

  std::optional<test::WaylandSession> session;
  std::string state, bin;
  std::optional<test::Process> hub, keys;
};

TEST_F(KeysClipboardOnWayland, WithDataControlWlPasteReadsTheCode) {
  start(test::Compositor::kSway, false);
  auto copy =
      session->run({"wl-copy", "--foreground", "  ABCD-1234 "}, session->options(session->path("copy.err")));
  ASSERT_TRUE(test::waitFor([&] { return handedOver(); }, 30s)) << keysLog();
  EXPECT_NE(wlPasteRuns(), "");
  EXPECT_EQ(keysLog().find("ABCD-1234"), std::string::npos);
}

TEST_F(KeysClipboardOnWayland, WithoutDataControlTheCodeComesThroughXwayland) {
  start(test::Compositor::kWeston, true);
  ASSERT_NE(session->xDisplay(), "");
  test::writeFile(session->path("code"), "ABCD-1234\n");
  auto copy = session->run({"xclip", "-selection", "clipboard", "-quiet", "-i", session->path("code")},
                           session->options(session->path("xclip.err")));
  ASSERT_TRUE(test::waitFor([&] { return handedOver(); }, 30s)) << keysLog();
  EXPECT_EQ(wlPasteRuns(), "");
  EXPECT_EQ(keysLog().find("ABCD-1234"), std::string::npos);
}

TEST_F(KeysClipboardOnWayland, WithoutDataControlOrXwaylandNothingIsStartedAndOneLineSaysWhy) {
  start(test::Compositor::kWeston, false);
  const std::string line = "sign-in code: can't read the clipboard here: " + std::string(kFocusOnlyText);
  ASSERT_TRUE(test::waitFor([&] { return keysLog().find(line) != std::string::npos; }, 30s)) << keysLog();
  // Two more watching windows, each with several reads, go by.
  auto watches = [&] {
    auto all = hubRequests();
    return std::count_if(all.begin(), all.end(), [](const json& r) { return r["op"] == "signin.watch"; });
  };
  const auto seen = watches();
  ASSERT_TRUE(test::waitFor([&] { return watches() >= seen + 2; }, 30s));
  const std::string log = keysLog();
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_EQ(wlPasteRuns(), "");
  EXPECT_FALSE(handedOver());
}

}  // namespace
}  // namespace wv::keys
