/*
 * Pins down how a voice key is looked up, read from JSON, written as a trigger and turned into
 * modifier bits. The code table supplies the evdev number and the sym that trigger prints, while
 * mask and modsOf convert between a key's flags and an X state word. Keys are built by position
 * throughout: code, ctrl, alt, shift, meta, with flags left out being false.
 */
#include "keys/voicekey/codes.h"

#include <gtest/gtest.h>

namespace wv::voicekey {
namespace {

TEST(VoicekeyCodeTable, HoldsTheCatchableKeysWithTheirNumbersAndSyms) {
  // The rows below are a sample, so the total is what notices a key added to or dropped from the
  // rest of the table.
  EXPECT_EQ(codeCount(), 104u);
  struct Row {
    const char* code;
    std::uint32_t evdev;
    const char* sym;
  };
  const Row rows[] = {
      {"Escape", 1, "Escape"},
      {"Enter", 28, "Return"},
      {"Quote", 40, "apostrophe"},
      {"Space", 57, "space"},
      {"NumpadEnter", 96, "KP_Enter"},
      {"PageDown", 109, "Next"},
      {"Numpad0", 82, "KP_0"},
      {"KeyQ", 16, "q"},
      {"KeyP", 25, "p"},
      {"KeyA", 30, "a"},
      {"KeyL", 38, "l"},
      {"KeyZ", 44, "z"},
      {"KeyM", 50, "m"},
      {"Digit1", 2, "1"},
      {"Digit9", 10, "9"},
      {"Digit0", 11, "0"},
      {"F1", 59, "F1"},
      {"F10", 68, "F10"},
      {"F11", 87, "F11"},
      {"F12", 88, "F12"},
      {"F13", 183, "XF86Tools"},
      {"F18", 188, "XF86Launch9"},
      {"F19", 189, "F19"},
      {"F20", 190, "XF86AudioMicMute"},
      {"F23", 193, "XF86TouchpadOff"},
      {"F24", 194, "F24"},
  };
  for (const auto& r : rows) {
    auto row = code(r.code);
    // Stops the test at a missing code, since the lines below dereference the row.
    ASSERT_TRUE(row) << r.code;
    EXPECT_EQ(row->evdev, r.evdev) << r.code;
    EXPECT_EQ(row->sym, r.sym) << r.code;
  }
}

// Names must match exactly: wrong case, a trailing space or a padded number such as F01 finds
// nothing. Modifier and lock keys are absent as well.
TEST(VoicekeyCodeTable, KnowsNothingElse) {
  for (const char* name : {"", "ShiftLeft", "ControlLeft", "MetaLeft", "CapsLock", "NumLock", "keya", "KeyA ",
                           "F0", "F25", "F01", "Digit10", "Numpad"})
    EXPECT_FALSE(code(name)) << name;
}

TEST(VoicekeyParse, ReadsTheKeyOrNothing) {
  struct Case {
    std::string json;
    std::optional<Key> want;
  };
  // One bad part voids the whole key: a flag of the wrong type or text after the object gives
  // nothing. A null flag counts as unset, unknown fields are skipped, field names match in any
  // case, and the last of two equal names wins.
  const Case cases[] = {
      {"", std::nullopt},
      {"null", std::nullopt},
      {"{", std::nullopt},
      {"[]", std::nullopt},
      {"\"KeyA\"", std::nullopt},
      {"{}", std::nullopt},
      {R"({"code":""})", std::nullopt},
      {R"({"code":5})", std::nullopt},
      {R"({"code":"KeyA","ctrl":"yes"})", std::nullopt},
      {R"({"code":"KeyA","ctrl":true} x)", std::nullopt},
      {R"({"code":"KeyA"})", Key{"KeyA"}},
      {R"({"code":"F8","ctrl":true,"shift":true,"alt":false})", Key{"F8", true, false, true, false}},
      {R"({"code":"Space","meta":true,"extra":[1,2]})", Key{"Space", false, false, false, true}},
      {R"({"code":"KeyA","ctrl":null})", Key{"KeyA"}},
      {R"({"Code":"KeyB","CTRL":true})", Key{"KeyB", true}},
      {R"({"code":"KeyA","code":"KeyB"})", Key{"KeyB"}},
      // Not catchable, but still a key: the back ends refuse it by the table.
      {R"({"code":"CapsLock"})", Key{"CapsLock"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.json), c.want) << c.json;
}

TEST(VoicekeyKey, EqualOnlyWhenAllFiveFieldsAre) {
  Key a{"KeyA", true};
  EXPECT_EQ(a, (Key{"KeyA", true}));
  EXPECT_NE(a, (Key{"keyA", true}));
  EXPECT_NE(a, (Key{"KeyA", true, false, false, true}));
}

// The modifier order is fixed, and the key appears by its sym rather than its code, so F13 comes
// out as XF86Tools.
TEST(VoicekeyTrigger, NamesModifiersInOrderThenTheSym) {
  EXPECT_EQ(trigger({"F8", true, false, true, false}), "CTRL+SHIFT+F8");
  EXPECT_EQ(trigger({"Space", false, false, false, true}), "LOGO+space");
  EXPECT_EQ(trigger({"F13"}), "XF86Tools");
  EXPECT_EQ(trigger({"KeyA", true, true, true, true}), "CTRL+ALT+SHIFT+LOGO+a");
}

TEST(VoicekeyMask, OrsTheModifierBits) {
  EXPECT_EQ(mask({"KeyA"}), 0);
  // Ctrl is 0x04 and meta 0x40, together 0x44; adding alt 0x08 and shift 0x01 gives the 0x4D
  // below.
  EXPECT_EQ(mask({"KeyA", true, false, false, true}), 0x0044);
  EXPECT_EQ(mask({"KeyA", true, true, true, true}), 0x004D);
  EXPECT_EQ(mask({"KeyA", false, true}), 0x0008);
}

TEST(VoicekeyModsOf, ReadsOnlyTheFourModifiers) {
  // The state is 0x16, of which only the 0x04 bit counts. Lock bits have to drop out, or a
  // shortcut would stop matching while a lock is on.
  EXPECT_EQ(modsOf(0x0012 | 0x0004), (Mods{true, false, false, false}));
  EXPECT_EQ(modsOf(0x004D), (Mods{true, true, true, true}));
  // Lock, Mod2, Mod3, Mod5 and the pointer buttons.
  EXPECT_EQ(modsOf(0x0002 | 0x0010 | 0x0020 | 0x0080 | 0x1F00), Mods{});
}

// These are X keycodes, 8 above the evdev numbers in the table: 38 is KeyA's 30 plus 8. Keys that
// are none of the four modifiers give an empty name, as does 0.
TEST(VoicekeyModifier, NamesTheLeftAndRightModifierKeys) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {37, "ctrl"},  {105, "ctrl"}, {50, "shift"}, {62, "shift"}, {64, "alt"}, {108, "alt"},
      {133, "meta"}, {134, "meta"}, {38, ""},      {66, ""},      {77, ""},    {0, ""}};
  for (const auto& [code, name] : cases) EXPECT_EQ(modifier(code), name) << code;
}

}  // namespace
}  // namespace wv::voicekey
