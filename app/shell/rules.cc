/*
 * Judges addresses by their leading bytes and builds script text by appending a call to an
 * embedded function. decideNavigation builds on isAppUrl and isLocalDocument; whether the desktop
 * may have an address is a separate question, answered by externalAllowed. Strings entering a
 * script go through jsString, so quotes and line ends stay inside their literal.
 */
#include "app/shell/rules.h"

#include <cstdio>
#include <cstring>

#include "app/shell/bridge_js.h"
#include "app/shell/relay_js.h"

namespace wv::shell {

bool isAppUrl(const char* origin, const char* url) {
  if (!origin || !url) return false;
  std::size_t n = std::strlen(origin);
  if (std::strncmp(url, origin, n) != 0) return false;
  // With an origin ending in :80, an address going on as :8080/ shares the prefix, but its next
  // character is 8, so it isn't the app's. An origin with a trailing slash would fail to match the
  // app's own paths.
  char next = url[n];
  return next == '\0' || next == '/' || next == '?' || next == '#';
}

bool externalAllowed(const char* url) {
  if (!url) return false;
  std::string_view u(url);
  return u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:");
}

bool isLocalDocument(std::string_view url) {
  return url.starts_with("about:") || url.starts_with("blob:") || url.starts_with("data:");
}

Navigation decideNavigation(const char* origin, const char* url, bool linkClicked, bool userGesture) {
  if (url && std::string_view(url).starts_with("file:")) return Navigation::kStay;
  if (isAppUrl(origin, url) || (url && isLocalDocument(url))) return Navigation::kProceed;
  // A null url also gets here and is judged by the click or gesture alone.
  if (!linkClicked && !userGesture) return Navigation::kProceed;
  return Navigation::kOpenOutside;
}

std::string jsString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative and
    // pass the c < 0x20 test.
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
          // U+2028 and U+2029 end a line in older script grammars.
          out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          // The sequence has three bytes: two are passed here, one by the loop's own step.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string lbValue(int port, const char* hash) {
  if (port <= 0 || !hash || !*hash) return "null";
  return "{port: " + std::to_string(port) + ", hash: " + jsString(hash) + "}";
}

std::string bridgeScript(const char* origin, const char* version, int lbPort, const char* lbHash,
                         const char* device) {
  // lbValue already returns script text, an object or null, so quoting it would turn it into a
  // string.
  return std::string(kBridgeJs) + "(" + jsString(origin ? origin : "") + ", " +
         jsString(version ? version : "") + ", " + lbValue(lbPort, lbHash) + ", " +
         jsString(device ? device : "") + ");\n";
}

std::string relayScript(const char* origin) {
  return std::string(kRelayJs) + "(" + jsString(origin ? origin : "") + ");\n";
}

}  // namespace wv::shell
