// Pasting an image: the web view pastes text itself, but an image on the
// clipboard reaches the page only as a synthetic paste event carrying a file.
#pragma once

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

// The paste script applied to the base64 text of the PNG.
std::string pasteScript(std::string_view base64);

}  // namespace wv::shell
