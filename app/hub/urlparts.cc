#include "app/hub/urlparts.h"

#include <glib.h>

#include <cstring>

#include "common/gobj.h"

namespace wv::app {
namespace {

struct GUriUnref {
  void operator()(GUri* u) const noexcept { g_uri_unref(u); }
};

std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// GLib takes any byte in a host when it is told to keep the host as written,
// and stops at a NUL; the URL grammar allows neither control bytes anywhere
// nor blanks and delimiters in the authority.
bool hasControlByte(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool authorityBytesOK(const std::string& authority) {
  for (unsigned char c : authority) {
    if (c >= 0x80 || g_ascii_isalnum(c)) continue;
    if (!std::strchr("-._~!$&'()*+,;=%:[]@", c)) return false;
  }
  return true;
}

std::optional<std::string> formDecode(std::string s) {
  for (char& c : s)
    if (c == '+') c = ' ';
  GStr out(g_uri_unescape_string(s.c_str(), nullptr));
  if (!out) return std::nullopt;
  return std::string(out.get());
}

}  // namespace

std::optional<UrlParts> parseUrl(const std::string& text) {
  if (hasControlByte(text)) return std::nullopt;
  // The query is cut off before parsing and handed back raw: a malformed
  // escape in it only spoils its own pair (see formPairs), not the URL.
  std::string rest = text;
  std::string rawQuery;
  if (auto q = text.find('?'); q != std::string::npos && text.find('#') > q) {
    auto hash = text.find('#', q);
    rawQuery = text.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
    rest = text.substr(0, q) + (hash == std::string::npos ? "" : text.substr(hash));
  }
  // ENCODED and NON_DNS keep every part as written: no unescaping, no
  // case folding or IDN conversion of the host.
  auto flags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);
  std::unique_ptr<GUri, GUriUnref> uri(g_uri_parse(rest.c_str(), flags, nullptr));
  if (!uri) return std::nullopt;
  UrlParts p;
  p.scheme = str(g_uri_get_scheme(uri.get()));
  p.host = str(g_uri_get_host(uri.get()));
  p.hasUserinfo = g_uri_get_userinfo(uri.get()) != nullptr;
  p.path = str(g_uri_get_path(uri.get()));
  p.query = rawQuery;
  p.fragment = str(g_uri_get_fragment(uri.get()));
  // GUri hands the port back as a number; the authority is cut from the text
  // so that host and port stay exactly as written.
  auto start = rest.find("://");
  if (start != std::string::npos && start == p.scheme.size()) {
    start += 3;
    auto end = rest.find_first_of("/?#", start);
    p.authority = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!authorityBytesOK(p.authority)) return std::nullopt;
  }
  return p;
}

std::vector<std::pair<std::string, std::string>> formPairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    pos = amp == std::string::npos ? query.size() + 1 : amp + 1;
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    auto eq = pair.find('=');
    auto key = formDecode(pair.substr(0, eq));
    auto value = formDecode(eq == std::string::npos ? std::string() : pair.substr(eq + 1));
    if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

}  // namespace wv::app
