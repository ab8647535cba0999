// The clipboard readers under a private X server, with xclip and a small
// owner of our own, and wl-paste stand-ins on PATH; and the reading of one
// GetProperty reply on its own.
#include "keys/clipboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/fd.h"
#include "tests/keys/clipowner.h"
#include "tests/support/desktop.h"

namespace wv::keys {
namespace {

using namespace std::chrono_literals;
using test::ClipboardOwner;
using Mode = ClipboardOwner::Mode;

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

// A huge clipboard is read only as far as a code could reach, like the X11
// read, and wl-paste is stopped rather than drained.
TEST_F(KeysReadClipboard, WlPasteOutputIsCutAtTheCapAndTheChildStopped) {
  wlPaste("head -c 1048576 /dev/zero | tr '\\0' x; echo done > " + (dir / "finished"));
  auto start = Clock::now();
  auto got = readClipboard();
  ASSERT_TRUE(got) << errorOf(got);
  EXPECT_EQ(*got, std::string(16384, 'x'));
  EXPECT_LT(Clock::now() - start, kWlPasteLimit);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::readFile(dir / "finished"), "") << "wl-paste ran on to its end";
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
