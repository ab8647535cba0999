// Which keys paste, where the image comes from, the size limit, and the
// paste script's text.
#include "app/shell/paste.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace wv::shell {
namespace {

// Checks the decisions behind pasting an image, each on plain values with no clipboard or page:
// whether a key press pastes, which clipboard form is used, whether the size is allowed, whether
// bytes are a PNG, and what script text carries the data. The tests are independent of one
// another.
TEST(Paste, Keys) {
  constexpr unsigned kCtrl = GDK_CONTROL_MASK, kShift = GDK_SHIFT_MASK, kAlt = GDK_MOD1_MASK;
  constexpr unsigned kLocks = GDK_LOCK_MASK | GDK_MOD2_MASK;  // Caps and Num Lock
  // Alt spoils Ctrl+V but not Shift+Insert, while Ctrl spoils Shift+Insert; the lock keys change
  // neither.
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
  // The limit is 40 * 1024 * 1024 bytes and is itself allowed; one byte more is refused, as is an
  // empty image.
  EXPECT_TRUE(pasteSizeOk(41'943'040));
  EXPECT_FALSE(pasteSizeOk(41'943'041));
}

TEST(Paste, Source) {
  // Text wins over any image beside it, and a PNG wins over other image forms.
  struct Case {
    bool text, png, image;
    PasteSource source;
  } cases[] = {
      {false, true, true, PasteSource::kPng},    {false, false, true, PasteSource::kImage},
      {true, true, true, PasteSource::kNone},    {true, false, false, PasteSource::kNone},
      {false, false, false, PasteSource::kNone}, {false, true, false, PasteSource::kPng},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pasteSourceOf(c.text, c.png, c.image), c.source) << c.text << c.png << c.image;
}

TEST(Paste, PngSignature) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes that a plain C string would end at. The eight signature
  // bytes suffice; seven do not.
  EXPECT_TRUE(isPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv));
  EXPECT_TRUE(isPng("\x89PNG\r\n\x1a\n"sv));
  EXPECT_FALSE(isPng("\x89PNG\r\n\x1a"sv)) << "cut short";
  EXPECT_FALSE(isPng("GIF89a\0\0"sv));
  EXPECT_FALSE(isPng(""sv));
}

TEST(Paste, ScriptAppliesTheFunctionToTheData) {
  std::string s = pasteScript("iVBORw0KGgo+/=");
  EXPECT_TRUE(s.starts_with("// ")) << "the embedded paste.js comes first";
  // The script must end by calling its function with the data as a quoted string, or the paste
  // would define it and do nothing.
  EXPECT_TRUE(s.ends_with("})\n(\"iVBORw0KGgo+/=\");")) << s.substr(s.size() - 40);
  EXPECT_NE(s.find("\"pasted-image.png\""), std::string::npos);
}

}  // namespace
}  // namespace wv::shell
