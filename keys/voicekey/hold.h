// Hold turns raw presses and releases into the two edges of a talk: start
// when the main key goes down with exactly the key's modifiers, stop when the
// main key or one of those modifiers comes up.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keys/voicekey/codes.h"

namespace wv::voicekey {

enum class Edge { kNone, kStart, kStop };

// Not locked: its owner serialises the calls.
class Hold {
 public:
  // Takes a new key (or none) and its main X key code and ends any talk;
  // returns whether a talk was going on, so the caller can report its end.
  bool set(std::optional<Key> key, std::uint32_t mainCode);

  // One key event: its X key code, press or release, the key code's modifier
  // name (Modifier) and the modifiers held in the event's state.
  Edge onKey(std::uint32_t code, bool down, std::string_view modifier, bool ctrl, bool alt, bool shift,
             bool meta);

  // Whether the flags are exactly the key's modifiers.
  bool exact(bool ctrl, bool alt, bool shift, bool meta) const;

 private:
  std::optional<Key> key_;
  std::uint32_t main_ = 0;
  bool active_ = false;
};

}  // namespace wv::voicekey
