// The tray icon, compiled in from packaging/icons/wrenvale.png (embed_icon.py
// converts it at build time).
#pragma once

#include <cstddef>

namespace wv::tray {

struct Icon {
  const unsigned char* png;  // the PNG file as it stands
  std::size_t pngSize;
  int width;
  int height;
  const unsigned char* argb;  // ARGB32 in network byte order, row by row from the top left
  std::size_t argbSize;
};

extern const Icon kTrayIcon;

}  // namespace wv::tray
