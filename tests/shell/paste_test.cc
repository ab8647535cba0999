// Which keys paste, the size limit, and the paste script's text.
#include "app/shell/paste.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace wv::shell {
namespace {

TEST(Paste, Keys) {
  constexpr unsigned kCtrl = GDK_CONTROL_MASK, kShift = GDK_SHIFT_MASK, kAlt = GDK_MOD1_MASK;
  constexpr unsigned kLocks = GDK_LOCK_MASK | GDK_MOD2_MASK;  // Caps and Num Lock
  struct Case {
    unsigned state, key;
    bool paste;
  } cases[] = {
      {kCtrl, GDK_KEY_v, true},
      {kCtrl, GDK_KEY_V, true},
      {kCtrl | kShift, GDK_KEY_V, true},
      {kCtrl | kLocks, GDK_KEY_V, true},
      {kCtrl | kAlt, GDK_KEY_v, false},
      {0, GDK_KEY_v, false},
      {kShift, GDK_KEY_V, false},
      {kCtrl, GDK_KEY_c, false},
      {kShift, GDK_KEY_Insert, true},
      {kShift | kAlt, GDK_KEY_Insert, true},
      {kShift | kLocks, GDK_KEY_Insert, true},
      {kShift | kCtrl, GDK_KEY_Insert, false},
      {0, GDK_KEY_Insert, false},
      {kCtrl, GDK_KEY_Insert, false},
      {kShift, GDK_KEY_KP_Insert, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPasteKey(c.state, c.key), c.paste) << c.state << " " << c.key;
}

TEST(Paste, SizeLimit) {
  EXPECT_FALSE(pasteSizeOk(0));
  EXPECT_TRUE(pasteSizeOk(1));
  EXPECT_TRUE(pasteSizeOk(41'943'040));
  EXPECT_FALSE(pasteSizeOk(41'943'041));
}

TEST(Paste, ScriptAppliesTheFunctionToTheData) {
  std::string s = pasteScript("iVBORw0KGgo+/=");
  EXPECT_TRUE(s.starts_with("// ")) << "the embedded paste.js comes first";
  EXPECT_TRUE(s.ends_with("})\n(\"iVBORw0KGgo+/=\");")) << s.substr(s.size() - 40);
  EXPECT_NE(s.find("\"pasted-image.png\""), std::string::npos);
}

}  // namespace
}  // namespace wv::shell
