// Pasting an image: the web view pastes text itself, but an image on the
// clipboard reaches the page only as a synthetic paste event carrying a file.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace wv::shell {

// The most PNG bytes handed to the page (40 MiB).
inline constexpr std::size_t kPasteMaxBytes = 41'943'040;

// Control+V (either case, Shift free, Alt not held) or Shift+Insert (Control
// not held, Alt free), from a key event's modifier state and key value.
bool isPasteKey(unsigned state, unsigned keyval);

bool pasteSizeOk(std::size_t pngBytes);

// Where a paste key takes the page's image from, by what the clipboard's
// owner offers: text wins (an ordinary paste); a PNG goes as it is; any other
// image is decoded and encoded as PNG here.
enum class PasteSource { kNone, kPng, kImage };
PasteSource pasteSourceOf(bool text, bool png, bool image);

// True when `bytes` begin with the PNG signature.
bool isPng(std::string_view bytes);

// The paste script applied to the base64 text of the PNG.
std::string pasteScript(std::string_view base64);

// A key pressed in the window: true when it pasted the clipboard's image into
// `view` (the key ends there), false to let it go on to the view.
bool pasteImageOnKey(WebKitWebView* view, const GdkEventKey& event);

}  // namespace wv::shell
