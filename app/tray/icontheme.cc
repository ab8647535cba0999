#include "app/tray/icontheme.h"

#include <glib.h>

#include <cerrno>

#include "common/gobj.h"

namespace wv::tray {

std::string iconThemeIndex(std::span<const wv::icon::ThemeIcon> sizes) {
  std::string dirs, sections;
  for (const auto& icon : sizes) {
    const std::string n = std::to_string(icon.size);
    const std::string dir = n + "x" + n + "/apps";
    dirs += (dirs.empty() ? "" : ",") + dir;
    sections += "\n[" + dir + "]\nSize=" + n + "\nContext=Applications\nType=Threshold\n";
  }
  return "[Icon Theme]\nName=Hicolor\nComment=Wrenvale's tray icon\nDirectories=" + dirs + "\n" + sections;
}

Result<std::string> writeIconTheme(const wv::icon::Icon& icon, const std::string& base) {
  // Each file is written to a temporary file and renamed over, so a link
  // planted at the path is replaced, never followed.
  auto write = [](const std::string& dir, const char* name, const void* data,
                  std::size_t size) -> Result<void> {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return failErrno("mkdir " + dir, errno);
    GStr file(g_build_filename(dir.c_str(), name, nullptr));
    GError* raw = nullptr;
    if (!g_file_set_contents(file.get(), static_cast<const char*>(data), static_cast<gssize>(size), &raw)) {
      GErr err(raw);
      return fail(err->message);
    }
    return {};
  };
  GStr theme(g_build_filename(base.c_str(), "hicolor", nullptr));
  const std::string fileName = std::string(kIconName) + ".png";
  for (const auto& size : icon.sizes) {
    const std::string n = std::to_string(size.size);
    GStr dir(g_build_filename(theme.get(), (n + "x" + n).c_str(), "apps", nullptr));
    if (auto r = write(dir.get(), fileName.c_str(), size.png, size.pngSize); !r)
      return std::unexpected(r.error());
  }
  // Hosts read a theme only through its index, which names the size folders.
  const std::string index = iconThemeIndex(icon.sizes);
  if (auto r = write(theme.get(), "index.theme", index.data(), index.size()); !r)
    return std::unexpected(r.error());
  return base;
}

}  // namespace wv::tray
