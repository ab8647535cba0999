// The watchdog's two actions: a restart request dropped where the hub's
// updater service picks it up, and the notice that it gave up.
#pragma once

#include <string>
#include <string_view>

#include "app/notify/notifier.h"
#include "common/error.h"

namespace wv::app {

inline constexpr std::string_view kHubDownTitle = "Wrenvale hub isn't running";
inline constexpr std::string_view kHubDownBody =
    "Wrenvale couldn't restart it after 5 tries, so your other devices can't reach this computer. "
    "Click Help to see what to do.";
inline constexpr std::string_view kHubDownFallbackBody =
    "Wrenvale couldn't restart it after 5 tries, so your other devices can't reach this computer. "
    "Click Help to see what to do. (Open the Wrenvale icon's menu.)";

// WRENVALE_HELPER_DIR when set and not empty, else /var/lib/wrenvale.
std::string helperDir();
// <helper dir>/update/restart-hub
std::string restartRequestPath();

// Replaces the request file with a fresh one holding "restart\n" (mode 0644
// before the umask). The error names the path and the reason.
Result<void> requestHubRestart();

// Shows the give-up notification with a Help action (or, where the service
// shows no actions, a plain one pointing at the tray menu); picking Help opens
// the help page with the activation token that came with the click. Returns
// at once.
void tellHubDown(Notifier& notifier);

}  // namespace wv::app
