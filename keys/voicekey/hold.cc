#include "keys/voicekey/hold.h"

namespace wv::voicekey {

bool Hold::set(std::optional<Key> key, std::uint32_t mainCode) {
  bool was = active_;
  key_ = std::move(key);
  main_ = mainCode;
  active_ = false;
  return was;
}

bool Hold::exact(bool ctrl, bool alt, bool shift, bool meta) const {
  return key_ && key_->ctrl == ctrl && key_->alt == alt && key_->shift == shift && key_->meta == meta;
}

Edge Hold::onKey(std::uint32_t code, bool down, std::string_view modifier, bool ctrl, bool alt, bool shift,
                 bool meta) {
  if (!key_) return Edge::kNone;
  if (modifier.empty() && code == main_) {
    if (down) {
      // A press while talking is the key's auto-repeat; a press with other
      // modifiers than the key's is some other shortcut.
      if (active_ || !exact(ctrl, alt, shift, meta)) return Edge::kNone;
      active_ = true;
      return Edge::kStart;
    }
    if (!active_) return Edge::kNone;
    active_ = false;
    return Edge::kStop;
  }
  // Other keys pressed while talking do not interrupt; letting go of any
  // modifier of the combination ends the talk.
  if (down || !active_ || modifier.empty()) return Edge::kNone;
  bool ours = (modifier == "ctrl" && key_->ctrl) || (modifier == "alt" && key_->alt) ||
              (modifier == "shift" && key_->shift) || (modifier == "meta" && key_->meta);
  if (!ours) return Edge::kNone;
  active_ = false;
  return Edge::kStop;
}

}  // namespace wv::voicekey
