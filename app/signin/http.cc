/*
 * Splits a URL query into decoded pairs and looks names up in a request by linear scan. Splitting
 * comes before decoding, so an escaped "&" or "=" stays inside its name or value. Parameter names,
 * unlike header names, must match exactly.
 */
#include "app/signin/http.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "common/text.h"

namespace wv::app {
namespace {

// One form-encoded text ("+" a space, %XX a byte), with every byte kept;
// nothing when an escape is broken.
std::optional<std::string> formDecoded(std::string_view text) {
  std::string spaced(text);
  // Must precede unescaping: "a+b%2Bc" becomes "a b+c", while the other order would lose the
  // escaped plus.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_uri_unescape_bytes(spaced.c_str(), gssize(spaced.size()), nullptr, nullptr), g_bytes_unref);
  if (!bytes) return std::nullopt;
  gsize len = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &len));
  // GLib may give a null pointer for empty bytes.
  return std::string(data ? data : "", len);
}

}  // namespace

std::size_t HttpRequest::headerCount(std::string_view name) const {
  return std::size_t(std::count_if(headers.begin(), headers.end(),
                                   [&](const auto& h) { return equalFoldAscii(h.first, name); }));
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalFoldAscii(n, name)) return v;
  return {};
}

std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return v;
  return {};
}

HttpAnswer httpNotFound() { return {404, {}, "404 page not found\n"}; }

NameValues queryParams(std::string_view query) {
  NameValues out;
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // The last pair has no "&" after it, so the min keeps the removal within the view.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    const auto eq = pair.find('=');
    auto name = formDecoded(pair.substr(0, eq));
    auto value = formDecoded(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // "a&&b" yields a and b with empty values, and nothing for the gap.
    if (name && value && !pair.empty()) out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

}  // namespace wv::app
