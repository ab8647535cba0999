// The clipboard readers under a private X server, with xclip and a small
// owner of our own, and wl-paste stand-ins on PATH.
#include "keys/clipboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/fd.h"
#include "tests/keys/clipowner.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using test::ClipboardOwner;
using Mode = ClipboardOwner::Mode;

std::string errorOf(const Result<std::string>& r) { return r ? "(text: " + *r + ")" : r.error().message; }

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

// readClipboard picks its source from the environment.
class KeysReadClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PATH", (dir.path() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    ::unsetenv("DISPLAY");
    x11Clipboard().disconnect();
  }

  // A wl-paste that records its arguments and runs `body`.
  void wlPaste(const std::string& body) {
    test::writeFile(dir / "wl-paste", "#!/bin/sh\necho \"$@\" > " + (dir / "args") + "\n" + body + "\n",
                    0755);
  }

  test::TempDir dir;
};

TEST_F(KeysReadClipboard, WlPasteOutputUnchanged) {
  wlPaste("printf ' WXYZ-9876\\n\\n'");
  auto got = readClipboard();
  EXPECT_EQ(got.value_or("(failed)"), " WXYZ-9876\n\n") << errorOf(got);
  EXPECT_EQ(test::readFile(dir / "args"), "--no-newline --type text/plain\n");

  wlPaste("true");
  EXPECT_EQ(readClipboard().value_or("(failed)"), "");
}

TEST_F(KeysReadClipboard, WlPasteFailureFallsBackToX11) {
  test::Xvfb xvfb;
  ClipboardOwner owner(xvfb.display(), Mode::kUtf8, "from X");
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  for (const char* body : {"exit 1", "exec sleep 10"}) {
    wlPaste(body);
    auto start = Clock::now();
    auto got = readClipboard();
    EXPECT_EQ(got.value_or("(failed)"), "from X") << body << ": " << errorOf(got);
    EXPECT_LT(Clock::now() - start, 9s) << body;
  }
}

TEST_F(KeysReadClipboard, NothingReachable) {
  struct Case {
    bool wayland, wlPaste;
  };
  ::setenv("PATH", dir.path().c_str(), 1);  // no wl-paste but a stand-in
  for (auto c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
    if (c.wayland)
      ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    else
      ::setenv("WAYLAND_DISPLAY", "", 1);
    std::remove((dir / "wl-paste").c_str());
    if (c.wlPaste) wlPaste("echo should-not-run");
    auto got = readClipboard();
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message, kNoClipboardText);
  }
}

}  // namespace
}  // namespace wv::keys
