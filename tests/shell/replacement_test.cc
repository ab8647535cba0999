// When the program replaces itself, and with which command line.
#include "app/shell/replacement.h"

#include <gtest/gtest.h>

namespace wv::shell {
namespace {

using Words = std::vector<std::string>;
constexpr int64_t kS = 1'000'000;

// Input that begins something counts as use. Releases and events that can arrive without the user,
// such as an expose, do not, so they can't keep an idle window looking used.
TEST(Replacement, UseOfTheWindow) {
  for (auto t : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_KEY_PRESS, GDK_SCROLL, GDK_TOUCH_BEGIN})
    EXPECT_TRUE(countsAsUse(t)) << t;
  for (auto t : {GDK_KEY_RELEASE, GDK_BUTTON_RELEASE, GDK_ENTER_NOTIFY, GDK_FOCUS_CHANGE, GDK_TOUCH_END,
                 GDK_CONFIGURE, GDK_EXPOSE})
    EXPECT_FALSE(countsAsUse(t)) << t;
}

// Linux adds " (deleted)" to a process's exe link once its file is gone. The mark needs its
// leading space and has to end the path.
TEST(Replacement, ReplacedFile) {
  EXPECT_TRUE(exeLinkReplaced("/usr/bin/wrenvale-app (deleted)"));
  EXPECT_TRUE(exeLinkReplaced("/opt/my (deleted) dir/wrenvale-app (deleted)"));
  EXPECT_FALSE(exeLinkReplaced("/usr/bin/wrenvale-app"));
  EXPECT_FALSE(exeLinkReplaced("/usr/bin/wrenvale-app(deleted)"));
  EXPECT_FALSE(exeLinkReplaced(""));
}

TEST(Replacement, When) {
  struct Case {
    bool visible;
    int64_t idle, limit;
    const char* reason;
  } cases[] = {
      {false, 0, 300 * kS, "the window is hidden"},
      {true, 299 * kS, 300 * kS, nullptr},
      {true, 300 * kS, 300 * kS, "the window has not been used for a while"},
      {true, 0, 0, "the window has not been used for a while"},
  };
  for (const auto& c : cases) {
    const char* r = replacementReason(c.visible, c.idle, c.limit);
    // EXPECT_STREQ takes two null pointers as equal, so the "no reason yet" row needs no branch of
    // its own.
    EXPECT_STREQ(r, c.reason) << c.visible << " " << c.idle;
  }
  EXPECT_EQ(idleLimitUs(nullptr), 300 * kS);
  EXPECT_EQ(idleLimitUs("0"), 0);
  // Only an unset value gives the 300 s default; text that is no number reads as 0, which makes a
  // visible window replaceable at once.
  EXPECT_EQ(idleLimitUs("soon"), 0);
  EXPECT_EQ(idleLimitUs("12"), 12 * kS);
}

TEST(Replacement, CommandWords) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, where a plain literal would end at the first one.
  struct Case {
    std::string cmdline;
    Words words;
  } cases[] = {
      {"/usr/bin/wrenvale-app\0"s, {"/usr/bin/wrenvale-app"}},
      {"wrenvale-app\0wrenvale://open?to=chat\0"s, {"wrenvale-app", "wrenvale://open?to=chat"}},
      {"a\0\0b\0"s, {"a", "", "b"}},  // an empty argument stays one
      {"cut-short"s, {"cut-short"}},  // no final NUL (the read limit)
      {""s, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(commandWords(c.cmdline), c.words);

  std::string many;
  for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + '\0';
  auto words = commandWords(many);
  // The list stops at 30 words: of w0 to w39 the first 30 stay, so the last is w29. The assertion
  // also guards back() against an empty list.
  ASSERT_EQ(words.size(), 30u);
  EXPECT_EQ(words.back(), "w29");
}

TEST(Replacement, NewProgramArgs) {
  // Only a hidden window with a tray changes the arguments: everything after the program name
  // gives way to --background, so an address from the first start is not passed on. A missing or
  // empty program name yields an empty list.
  struct Case {
    Words words;
    bool visible, tray;
    Words args;
  } cases[] = {
      {{"app", "wrenvale://open?to=chat"}, true, true, {"app", "wrenvale://open?to=chat"}},
      {{"app", "--background"}, true, false, {"app", "--background"}},
      {{"app", "wrenvale://open?to=chat"}, false, true, {"app", "--background"}},
      {{"app"}, false, true, {"app", "--background"}},
      {{"app", "x"}, false, false, {"app", "x"}},  // hidden without a tray cannot happen; kept as is
      {{}, true, false, {}},
      {{"", "x"}, true, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(newProgramArgs(c.words, c.visible, c.tray), c.args);
}

}  // namespace
}  // namespace wv::shell
