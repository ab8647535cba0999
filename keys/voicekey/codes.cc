/*
 * Translates a chosen key into the forms that other code needs: JSON becomes a Key, and a Key
 * becomes a portal trigger text or an X modifier mask. Code names resolve through one table, built
 * on first use and only read afterwards. Parsing does not look into that table, so a parsed key
 * may still have no row. The last two functions go the other way, from X event data back to
 * modifiers.
 */
#include "keys/voicekey/codes.h"

#include <map>

#include "common/jsonobj.h"

namespace wv::voicekey {
namespace {

using Table = std::map<std::string, LinuxKey, std::less<>>;

// Irregular keys are listed by hand; letters, digits and function keys are computed, since their
// numbers mostly run in sequence.
Table buildTable() {
  Table t = {
      {"Escape", {1, "Escape"}},
      {"Minus", {12, "minus"}},
      {"Equal", {13, "equal"}},
      {"Backspace", {14, "BackSpace"}},
      {"Tab", {15, "Tab"}},
      {"BracketLeft", {26, "bracketleft"}},
      {"BracketRight", {27, "bracketright"}},
      {"Enter", {28, "Return"}},
      {"Semicolon", {39, "semicolon"}},
      {"Quote", {40, "apostrophe"}},
      {"Backquote", {41, "grave"}},
      {"Backslash", {43, "backslash"}},
      {"Comma", {51, "comma"}},
      {"Period", {52, "period"}},
      {"Slash", {53, "slash"}},
      {"Space", {57, "space"}},
      {"NumpadMultiply", {55, "KP_Multiply"}},
      {"NumpadSubtract", {74, "KP_Subtract"}},
      {"NumpadAdd", {78, "KP_Add"}},
      {"NumpadDecimal", {83, "KP_Decimal"}},
      {"NumpadEnter", {96, "KP_Enter"}},
      {"NumpadDivide", {98, "KP_Divide"}},
      {"ScrollLock", {70, "Scroll_Lock"}},
      {"Pause", {119, "Pause"}},
      {"Home", {102, "Home"}},
      {"ArrowUp", {103, "Up"}},
      {"PageUp", {104, "Prior"}},
      {"ArrowLeft", {105, "Left"}},
      {"ArrowRight", {106, "Right"}},
      {"End", {107, "End"}},
      {"ArrowDown", {108, "Down"}},
      {"PageDown", {109, "Next"}},
      {"Insert", {110, "Insert"}},
      {"Delete", {111, "Delete"}},
      {"Numpad7", {71, "KP_7"}},
      {"Numpad8", {72, "KP_8"}},
      {"Numpad9", {73, "KP_9"}},
      {"Numpad4", {75, "KP_4"}},
      {"Numpad5", {76, "KP_5"}},
      {"Numpad6", {77, "KP_6"}},
      {"Numpad1", {79, "KP_1"}},
      {"Numpad2", {80, "KP_2"}},
      {"Numpad3", {81, "KP_3"}},
      {"Numpad0", {82, "KP_0"}},
  };

  // Letters by keyboard row: the row's first evdev number, then its letters.
  const std::pair<std::uint32_t, std::string_view> rows[] = {
      {16, "QWERTYUIOP"}, {30, "ASDFGHJKL"}, {44, "ZXCVBNM"}};
  for (const auto& [first, letters] : rows) {
    // The position in the row gives the number: S is second in the row that starts at 30, so KeyS
    // gets 31 and the sym "s".
    for (std::size_t i = 0; i < letters.size(); ++i) {
      char upper = letters[i];
      t["Key" + std::string(1, upper)] = {first + std::uint32_t(i), std::string(1, char(upper - 'A' + 'a'))};
    }
  }

  // Zero comes last because its number follows that of 9: Digit1 is 2, Digit9 is 10 and Digit0 is
  // 11.
  const std::string_view digits = "1234567890";
  for (std::size_t i = 0; i < digits.size(); ++i)
    t["Digit" + std::string(1, digits[i])] = {2 + std::uint32_t(i), std::string(1, digits[i])};

  // F13 to F24 sit far from F1 to F12 in the evdev numbers, and the standard
  // map gives most of them media keysyms instead of their own names.
  const std::map<int, std::string_view> otherSyms = {
      {13, "XF86Tools"},      {14, "XF86Launch5"},    {15, "XF86Launch6"},      {16, "XF86Launch7"},
      {17, "XF86Launch8"},    {18, "XF86Launch9"},    {20, "XF86AudioMicMute"}, {21, "XF86TouchpadToggle"},
      {22, "XF86TouchpadOn"}, {23, "XF86TouchpadOff"}};
  for (int n = 1; n <= 24; ++n) {
    // Three separate runs: F1 to F10 are 59 to 68, F11 and F12 are 87 and 88, and F13 to F24 are
    // 183 to 194.
    std::uint32_t evdev = n <= 10 ? 58 + n : n == 11 ? 87 : n == 12 ? 88 : 170 + n;
    std::string code("F");  // appended, not "F" + …: g++ 12 at -O3 warns falsely on that form
    code += std::to_string(n);
    auto other = otherSyms.find(n);
    // Numbers without an entry, F1 to F12, F19 and F24, use the code name itself as their sym.
    t[code] = {evdev, other == otherSyms.end() ? code : std::string(other->second)};
  }
  return t;
}

const Table& table() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const Table kTable = buildTable();
  return kTable;
}

}  // namespace

std::optional<Key> parse(std::string_view json) {
  auto obj = JsonObject::parse(json);
  if (!obj) return std::nullopt;
  auto code = obj->string("code");
  if (!code) return std::nullopt;
  Key key;
  // Each member lookup has two layers: a failed outer one refuses the whole text, while an empty
  // inner one falls back to a default. For the code that default is the empty string, refused on
  // the next line; for a modifier it is false.
  key.code = code->value_or(std::string());
  if (key.code.empty()) return std::nullopt;
  const std::pair<const char*, bool Key::*> flags[] = {
      {"ctrl", &Key::ctrl}, {"alt", &Key::alt}, {"shift", &Key::shift}, {"meta", &Key::meta}};
  for (const auto& [name, field] : flags) {
    auto v = obj->boolean(name);
    if (!v) return std::nullopt;
    key.*field = v->value_or(false);
  }
  return key;
}

std::optional<LinuxKey> code(std::string_view code) {
  auto it = table().find(code);
  if (it == table().end()) return std::nullopt;
  return it->second;
}

std::size_t codeCount() { return table().size(); }

// Ctrl and Shift with KeyA give "CTRL+SHIFT+a". For a code without a row, only the modifier
// prefixes would come back.
std::string trigger(const Key& key) {
  std::string t;
  if (key.ctrl) t += "CTRL+";
  if (key.alt) t += "ALT+";
  if (key.shift) t += "SHIFT+";
  if (key.meta) t += "LOGO+";
  auto row = code(key.code);
  if (row) t += row->sym;
  return t;
}

std::uint16_t mask(const Key& key) {
  std::uint16_t m = 0;
  if (key.shift) m |= kMaskShift;
  if (key.ctrl) m |= kMaskControl;
  if (key.alt) m |= kMaskMod1;
  if (key.meta) m |= kMaskMod4;
  return m;
}

// The initialisers are positional and must follow the member order of Mods, not the order of the
// bits. A state of 0x0014, Control with Mod2, yields ctrl alone.
Mods modsOf(std::uint16_t state) {
  return Mods{(state & kMaskControl) != 0, (state & kMaskMod1) != 0, (state & kMaskShift) != 0,
              (state & kMaskMod4) != 0};
}

// These are X key codes, 8 above the evdev numbers in the table, so the two must not be mixed: 105
// here is the right Ctrl key (evdev 97), while evdev 105 is ArrowLeft, whose X code is 113.
std::string_view modifier(std::uint32_t xKeyCode) {
  switch (xKeyCode) {
    case 37:
    case 105:
      return "ctrl";
    case 50:
    case 62:
      return "shift";
    case 64:
    case 108:
      return "alt";
    case 133:
    case 134:
      return "meta";
    default:
      return {};
  }
}

}  // namespace wv::voicekey
