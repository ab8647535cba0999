// Reading JSON objects the way the hub's answers are read: unknown members are
// ignored, names match exactly or else without regard to ASCII case, the later
// of two matching members wins, and a value can be handed on as the exact text
// the peer sent. nlohmann/json validates and decodes; this layer only finds
// member spans, which nlohmann does not expose.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace wv {

class JsonObject {
 public:
  // Fails with the decoder's message when text is not one JSON value, or is a
  // value other than an object or null. null gives an object with no members.
  static Result<JsonObject> parse(std::string_view text);

  // The raw text of the member's value as sent, or nullopt when absent.
  std::optional<std::string> raw(std::string_view name) const;

  // Typed members: nullopt when absent or null, an error for another type.
  Result<std::optional<bool>> boolean(std::string_view name) const;
  Result<std::optional<std::string>> string(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;  // name, raw value
};

}  // namespace wv
