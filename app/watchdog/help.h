// The local page that tells the user what to try when the hub stays down.
#pragma once

#include <chrono>
#include <string>

namespace wv::app {

// The help page and the restart request are small local files: a write
// that takes longer than this has failed.
inline constexpr std::chrono::seconds kLocalFileWriteLimit{5};

// Where the user comes from to the page, which sets how it begins and ends:
// the watchdog that gave up on the hub (its notification, the tray), or the
// window, whose app doesn't answer while it tries again by itself.
enum class HelpFrom { kWatchdog, kWindow };

// The page's HTML, the same every time for the same way in.
std::string hubHelpPage(HelpFrom from = HelpFrom::kWatchdog);

// Where showHubHelp writes the page: ~/.local/share/wrenvale-app/hub-not-running.html.
std::string hubHelpPath();

// Writes the page (again, every call) and opens it in the default handler
// for HTML files without waiting, handing on `token` (the activation token of
// the user's click, may be empty). Failures are logged or ignored, never
// raised; callable from any thread.
void showHubHelp(const std::string& token, HelpFrom from = HelpFrom::kWatchdog);

}  // namespace wv::app
