// The window's rules as pure functions: which URLs belong to the app, which
// ones may go to the desktop's default handlers, where a navigation goes,
// and the text of the bridge script.
#pragma once

#include <string>
#include <string_view>

namespace wv::shell {

// A URL belongs to the app when it begins with the origin (byte for byte)
// followed by the end, "/", "?" or "#". Nothing belongs to a null origin.
bool isAppUrl(const char* origin, const char* url);

// Only http, https and mailto addresses are handed to the desktop.
bool externalAllowed(const char* url);

// about:, blob: and data: documents stay in the window like app pages.
bool isLocalDocument(std::string_view url);

enum class Navigation {
  kProceed,      // loads in the window
  kOpenOutside,  // goes to the desktop's default handler; the page stays
  kStay,         // nothing loads; the page stays
};
// For a navigation action: a file: address never replaces the page (a file
// dropped on the page is the page's to take, or nothing); app and local
// documents load; a link click or a user gesture to another site goes
// outside; anything else (a script moving the page on its own) loads in the
// window.
Navigation decideNavigation(const char* origin, const char* url, bool linkClicked, bool userGesture);

// s as a JavaScript string literal in double quotes, evaluating to exactly s.
std::string jsString(std::string_view s);

// The hand-over value the page sees: {port, hash} when both are usable, else null.
std::string lbValue(int port, const char* hash);

// The bridge script: the embedded function applied to the launch values
// (a null version or device counts as empty).
std::string bridgeScript(const char* origin, const char* version, int lbPort, const char* lbHash,
                         const char* device);

// The relay script, for the bridge's own script world: the embedded function
// applied to the origin (a null origin relays nothing).
std::string relayScript(const char* origin);

}  // namespace wv::shell
