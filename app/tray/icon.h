// The tray icon's pixels, converted from packaging/icons/wrenvale.png at build
// time (embed_icon.py).
#pragma once

#include <cstddef>

namespace wv::tray {

// ARGB32 in network byte order, row by row from the top left.
struct IconPixmap {
  int width;
  int height;
  const unsigned char* argb;
  std::size_t size;
};

extern const IconPixmap kTrayIcon;

}  // namespace wv::tray
