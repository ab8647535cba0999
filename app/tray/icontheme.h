// The tray icon as a small hicolor theme on disk, for hosts that look the
// item's icon up by name in the folder it publishes.
#pragma once

#include <span>
#include <string>

#include "app/icon/icon.h"
#include "common/error.h"

namespace wv::tray {

// The icon name the item publishes.
inline constexpr const char* kIconName = "wrenvale";

// The index.theme of a hicolor theme holding these sizes: a size folder
// NxN/apps for each, in the order given.
std::string iconThemeIndex(std::span<const wv::icon::ThemeIcon> sizes);

// Writes icon.sizes as <base>/hicolor/NxN/apps/<kIconName>.png with the
// theme's index.theme (folders 0700) and returns the folder to publish as
// IconThemePath; the error names what could not be written.
Result<std::string> writeIconTheme(const wv::icon::Icon& icon, const std::string& base);

}  // namespace wv::tray
