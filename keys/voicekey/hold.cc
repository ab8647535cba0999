#include "keys/voicekey/hold.h"

namespace wv::voicekey {

bool Hold::Set(std::optional<Key> key, std::uint32_t mainCode) {
  bool was = active_;
  key_ = std::move(key);
  main_ = mainCode;
  active_ = false;
  return was;
}

bool Hold::exact(bool ctrl, bool alt, bool shift, bool meta) const {
  return key_ && key_->Ctrl == ctrl && key_->Alt == alt && key_->Shift == shift && key_->Meta == meta;
}

Edge Hold::OnKey(std::uint32_t code, bool down, std::string_view modifier, bool ctrl, bool alt, bool shift,
                 bool meta) {
  if (!key_) return Edge::None;
  if (modifier.empty() && code == main_) {
    if (down) {
      // A press while talking is the key's auto-repeat; a press with other
      // modifiers than the key's is some other shortcut.
      if (active_ || !exact(ctrl, alt, shift, meta)) return Edge::None;
      active_ = true;
      return Edge::Start;
    }
    if (!active_) return Edge::None;
    active_ = false;
    return Edge::Stop;
  }
  // Other keys pressed while talking do not interrupt; letting go of any
  // modifier of the combination ends the talk.
  if (down || !active_ || modifier.empty()) return Edge::None;
  bool ours = (modifier == "ctrl" && key_->Ctrl) || (modifier == "alt" && key_->Alt) ||
              (modifier == "shift" && key_->Shift) || (modifier == "meta" && key_->Meta);
  if (!ours) return Edge::None;
  active_ = false;
  return Edge::Stop;
}

}  // namespace wv::voicekey
