/*
 * Reduces outside text to a small, fixed family of deep paths. deepLinkPath checks a link's size,
 * scheme and host and takes its "to" value; deepPlace turns that value into a path through the
 * alias table or the pattern and section list. deepPathOK sends a finished path back through
 * deepPlace, so both directions follow one set of rules.
 */
#include "app/instance/deeplink.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "app/hub/urlparts.h"
#include "common/text.h"

namespace wv::app {
namespace {

constexpr std::size_t kMaxLinkBytes = 300;
// Tighter than the pattern, which alone would let through 31 + 4 * 65 = 291 bytes. With it an
// "open" hand-off line is at most 5 + 2 + 120 + 1 = 128 bytes, within kInstanceLineMax.
constexpr std::size_t kMaxPlaceBytes = 120;

const std::map<std::string, std::string, std::less<>> kDeepAliases = {
    {"monitors", "health/monitoring/monitors"},
    {"health", "health"},
    {"home", ""},
};

constexpr std::array<std::string_view, 15> kDeepSections = {
    "chat", "agents", "messaging", "devices", "account", "settings", "health", "guard",
    "help", "setup",  "projects",  "company", "users",   "groups",   "admin"};

}  // namespace

std::optional<std::string> deepPlace(const std::string& place) {
  static const RE2 kDeepPathPattern("^[a-z][a-z0-9-]{0,30}(/[A-Za-z0-9_-]{1,64}){0,4}$");
  // Aliases go first because they need not be sections: "monitors" is not in kDeepSections, yet
  // gives "/#health/monitoring/monitors". The empty target of "home" stands for the root.
  if (auto alias = kDeepAliases.find(place); alias != kDeepAliases.end())
    return alias->second.empty() ? std::string("/") : "/#" + alias->second;
  if (place.size() > kMaxPlaceBytes || !RE2::PartialMatch(place, kDeepPathPattern)) return std::nullopt;
  std::string_view section = std::string_view(place).substr(0, place.find('/'));
  if (std::find(kDeepSections.begin(), kDeepSections.end(), section) == kDeepSections.end())
    return std::nullopt;
  return "/#" + place;
}

std::optional<std::string> deepLinkPath(const std::string& link) {
  std::string s(trimSpace(link));
  if (s.size() > kMaxLinkBytes) return std::nullopt;
  if (s.size() < 9 || !equalFoldAscii(std::string_view(s).substr(0, 9), "wrenvale:")) return std::nullopt;
  auto url = parseUrl(s);
  if (!url || url->scheme != "wrenvale") return std::nullopt;
  // The host compared is the authority with its port, so "open:1" is no match.
  std::string_view hostPort = url->authority;
  if (auto at = hostPort.rfind('@'); at != std::string_view::npos) hostPort.remove_prefix(at + 1);
  if (!equalFoldAscii(hostPort, "open")) return std::nullopt;
  // The first "to" decides, even an empty one, and later ones are ignored. Without any, the empty
  // place fails deepPlace's pattern and the link is refused.
  std::string to;
  for (const auto& [key, value] : formPairs(url->query)) {
    if (key == "to") {
      to = value;
      break;
    }
  }
  return deepPlace(to);
}

bool deepPathOK(const std::string& q) {
  if (q == "/") return true;
  if (q.rfind("/#", 0) != 0) return false;
  // The comparison refuses aliases in path form: "/#home" comes back as "/" and "/#monitors" as
  // the longer path, so neither equals its input, while "/#health" does.
  auto path = deepPlace(q.substr(2));
  return path && *path == q;
}

}  // namespace wv::app
