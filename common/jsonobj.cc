/*
 * Splits a JSON object into decoded member names and the exact text of their values. The library
 * parses the whole text first, and that result serves just to reject bad input and values of the
 * wrong kind. The scanners then walk the original text to cut out the spans; they check nothing
 * themselves, so they depend on that parse having succeeded. The typed getters find a member
 * through raw and decode its text on demand.
 */
#include "common/jsonobj.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace wv {
namespace {

using nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Scanners over text that nlohmann has already accepted, so they only need to
// find where each token ends, not to validate it.
std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

std::size_t skipString(std::string_view s, std::size_t i) {  // s[i] == '"'
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return i;
}

// Returns the index just past the value that starts at i, which must be in range. One depth
// counter serves both kinds of bracket, because the text is known to nest properly. Strings are
// skipped whole, so the brace inside {"a":"}"} does not count and the result is 9, the full
// length.
std::size_t skipValue(std::string_view s, std::size_t i) {
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

std::string typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    // The library keeps signed, unsigned and floating-point numbers as separate types; messages
    // use one word for them.
    default:
      return "number";
  }
}

}  // namespace

Result<JsonObject> JsonObject::parse(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  JsonObject obj;
  if (value.is_null()) return obj;
  if (!value.is_object()) return fail("cannot decode a JSON " + typeName(value) + " as an object");

  // For {"a": 1} the scan starts at 1, the name ends at 4, the value spans 6 to 7, and the "}" at
  // 7 ends the loop.
  std::size_t i = skipSpace(text, 0) + 1;  // past '{'
  while (true) {
    i = skipSpace(text, i);
    if (i >= text.size() || text[i] == '}') break;
    std::size_t nameEnd = skipString(text, i);
    // The name goes through the library so that its escapes are decoded before names are compared;
    // the value below keeps its escapes.
    std::string name = json::parse(text.substr(i, nameEnd - i)).get<std::string>();
    i = skipSpace(text, nameEnd) + 1;  // past ':'
    i = skipSpace(text, i);
    std::size_t valueEnd = skipValue(text, i);
    obj.members_.emplace_back(std::move(name), std::string(text.substr(i, valueEnd - i)));
    i = skipSpace(text, valueEnd);
    if (i < text.size() && text[i] == ',') ++i;
  }
  return obj;
}

std::optional<std::string> JsonObject::raw(std::string_view name) const {
  // Every member whose name matches (exactly or ignoring case) sets the value
  // in turn, so the last one in the text wins.
  const std::string* found = nullptr;
  for (const auto& [n, v] : members_)
    if (n == name || equalFoldAscii(n, name)) found = &v;
  if (!found) return std::nullopt;
  return *found;
}

Result<std::optional<bool>> JsonObject::boolean(std::string_view name) const {
  auto r = raw(name);
  if (!r) return std::optional<bool>();
  // The text was cut from input that parse accepted, so no decoding error is caught here.
  json v = json::parse(*r);
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean())
    return fail("cannot decode a JSON " + typeName(v) + " as the bool \"" + std::string(name) + "\"");
  return std::optional<bool>(v.get<bool>());
}

Result<std::optional<std::string>> JsonObject::string(std::string_view name) const {
  auto r = raw(name);
  if (!r) return std::optional<std::string>();
  json v = json::parse(*r);
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string())
    return fail("cannot decode a JSON " + typeName(v) + " as the string \"" + std::string(name) + "\"");
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace wv
