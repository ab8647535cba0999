// The window's everyday keys, as in a browser: undo and redo in fields, find,
// print, reload, back and forward, hide, quit and full screen. Keys a page
// may take for itself reach the window only when the page did not (as
// browsers let pages have them); back, forward, hide, quit and full screen
// are the window's before the page sees them, as browsers keep those (a text
// field would take Alt+Left for itself otherwise).
#pragma once

#include <gdk/gdk.h>

namespace wv::shell {

enum class WindowKey {
  kNone,
  kUndo,
  kRedo,
  kFind,
  kPrint,
  kReload,
  kBack,
  kForward,
  kHide,  // to the tray; closes where there is none
  kQuit,
  kFullscreen,  // on and off
};

// The window key of a key press (modifier state and key value), Caps and Num
// Lock aside.
WindowKey windowKey(unsigned state, unsigned keyval);

// Whether the window takes the key before the page sees it.
bool beforePage(WindowKey key);

// The window key of a mouse button: 8 is back, 9 forward.
WindowKey buttonKey(unsigned button);

}  // namespace wv::shell
