/*
 * Maps key presses and mouse buttons to window actions by fixed rules, without state or side
 * effects. Anything not listed gives kNone.
 */
#include "app/shell/keys.h"

#include <gdk/gdkkeysyms.h>

namespace wv::shell {

WindowKey windowKey(unsigned state, unsigned keyval) {
  constexpr unsigned kCtrl = GDK_CONTROL_MASK, kShift = GDK_SHIFT_MASK, kAlt = GDK_MOD1_MASK;
  // Caps Lock and Num Lock are masked out here, so they do not spoil the exact comparisons below.
  // Lowering the key value lets Ctrl+Shift+Z, which arrives as "Z", match the same case as Ctrl+Z.
  const unsigned mods = state & (kCtrl | kShift | kAlt | GDK_SUPER_MASK);
  const unsigned key = gdk_keyval_to_lower(keyval);
  if (mods == kCtrl || mods == (kCtrl | kShift)) {
    const bool shift = mods & kShift;
    switch (key) {
      case GDK_KEY_z:
        return shift ? WindowKey::kRedo : WindowKey::kUndo;
      case GDK_KEY_y:
        return shift ? WindowKey::kNone : WindowKey::kRedo;
      default:
        break;
    }
    // With Shift held only redo exists; Ctrl+Shift+W, for example, must not hide the window.
    if (shift) return WindowKey::kNone;
    switch (key) {
      case GDK_KEY_f:
        return WindowKey::kFind;
      case GDK_KEY_p:
        return WindowKey::kPrint;
      case GDK_KEY_r:
        return WindowKey::kReload;
      case GDK_KEY_w:
        return WindowKey::kHide;
      case GDK_KEY_q:
        return WindowKey::kQuit;
      default:
        return WindowKey::kNone;
    }
  }
  if (mods == kAlt && key == GDK_KEY_Left) return WindowKey::kBack;
  if (mods == kAlt && key == GDK_KEY_Right) return WindowKey::kForward;
  // The keys below count only when pressed alone, so Ctrl+F5 or Shift+F11 gives kNone.
  if (mods != 0) return WindowKey::kNone;
  switch (key) {
    case GDK_KEY_F5:
      return WindowKey::kReload;
    case GDK_KEY_F11:
      return WindowKey::kFullscreen;
    case GDK_KEY_Back:
      return WindowKey::kBack;
    case GDK_KEY_Forward:
      return WindowKey::kForward;
    default:
      return WindowKey::kNone;
  }
}

// Undo, redo, find, print, reload and kNone give false, as does any key added later until it is
// listed here.
bool beforePage(WindowKey key) {
  switch (key) {
    case WindowKey::kBack:
    case WindowKey::kForward:
    case WindowKey::kHide:
    case WindowKey::kQuit:
    case WindowKey::kFullscreen:
      return true;
    default:
      return false;
  }
}

WindowKey buttonKey(unsigned button) {
  constexpr unsigned kButtonBack = 8, kButtonForward = 9;
  if (button == kButtonBack) return WindowKey::kBack;
  if (button == kButtonForward) return WindowKey::kForward;
  return WindowKey::kNone;
}

}  // namespace wv::shell
