// URL pieces read through GLib's URI parser, for the origin and deep-link rules.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wv::app {

struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // as written: [userinfo@]host[:port]
  std::string host;       // without port or brackets
  bool hasUserinfo = false;
  std::string path, query, fragment;  // still percent-encoded
};

// Nullopt when the URL grammar refuses the text.
std::optional<UrlParts> parseUrl(const std::string& text);

// The pairs of a form-encoded query in order; a pair that cannot be decoded
// is skipped, as browsers and servers do.
std::vector<std::pair<std::string, std::string>> formPairs(const std::string& query);

}  // namespace wv::app
