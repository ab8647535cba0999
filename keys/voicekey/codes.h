// The push-to-talk key the user picks in the web app, and the table of keys
// that can be caught on Linux with their evdev numbers and X keysym names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wv::voicekey {

// The chosen key as the hub hands it over; only ever read from JSON.
struct Key {
  std::string code;  // a KeyboardEvent code name: "Space", "KeyA", "F8", ...
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;

  bool operator==(const Key&) const = default;
};

// One row of the code table.
struct LinuxKey {
  std::uint32_t evdev = 0;  // Linux input event number; the X key code is this plus 8
  std::string sym;          // keysym name of the standard evdev keyboard map
};

// The key in `json`, or none when the text is empty, null, not an object of
// the key's members (wrong member types included) or has an empty code.
// Member names are read like every hub answer: exact, else case-insensitive,
// later duplicates winning. The code table is not consulted.
std::optional<Key> parse(std::string_view json);

// The table row for a code name, or none when the key cannot be caught.
std::optional<LinuxKey> code(std::string_view code);

// Number of rows in the code table.
std::size_t codeCount();

// The portal's shortcut text: "CTRL+", "ALT+", "SHIFT+", "LOGO+" as set, then
// the key's sym. The key's code must be in the table.
std::string trigger(const Key& key);

inline constexpr std::uint16_t kMaskShift = 0x0001;
inline constexpr std::uint16_t kMaskLock = 0x0002;
inline constexpr std::uint16_t kMaskControl = 0x0004;
inline constexpr std::uint16_t kMaskMod1 = 0x0008;
inline constexpr std::uint16_t kMaskMod2 = 0x0010;
inline constexpr std::uint16_t kMaskMod4 = 0x0040;

// The X modifier mask of the key's modifiers.
std::uint16_t mask(const Key& key);

struct Mods {
  bool ctrl = false, alt = false, shift = false, meta = false;
  bool operator==(const Mods&) const = default;
};

// The four modifiers held in an X key event's state; locks, Mod2 (Num Lock),
// Mod3, Mod5 and pointer buttons are ignored.
Mods modsOf(std::uint16_t state);

// "ctrl", "shift", "alt" or "meta" for the left and right modifier keys by X
// key code, empty for every other key.
std::string_view modifier(std::uint32_t xKeyCode);

}  // namespace wv::voicekey
