// The "wrenvale" icon, compiled in from the PNGs rendered out of
// packaging/icons/wrenvale.svg (embed_icon.py converts them at build time):
// the tray publishes it and the window shows it, with no image decoder and
// no icon-theme lookup at run time.
#pragma once

#include <cstddef>
#include <span>

namespace wv::icon {

// One size of the icon for the theme folder the item publishes.
struct ThemeIcon {
  int size;  // width and height in pixels
  const unsigned char* png;
  std::size_t pngSize;
};

struct Icon {
  const unsigned char* png;  // the pixmap's PNG file as it stands
  std::size_t pngSize;
  int width;
  int height;
  const unsigned char* argb;  // ARGB32 in network byte order, row by row from the top left
  std::size_t argbSize;
  const unsigned char* rgba;  // the same pixels as RGBA, unpremultiplied, as GdkPixbuf takes them
  std::size_t rgbaSize;
  std::span<const ThemeIcon> sizes;  // every size a host may ask the theme for
};

extern const Icon kAppIcon;

}  // namespace wv::icon
