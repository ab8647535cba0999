// A control response line from the hub, read as every hub answer is read:
// the decoder, the JSON member rules, and what wrenvale-app takes out of
// "app.info". A member handed on as raw text must itself be one JSON value.
#include "common/control.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/hub/origin.h"
#include "common/jsonobj.h"

namespace {

void readMembers(std::string_view text) {
  auto obj = wv::JsonObject::parse(text);
  if (!obj) return;
  for (const char* name : {"ok", "result", "error", "appUrl", "linked", "version", "deviceId", ""}) {
    if (auto raw = obj->raw(name); raw && !nlohmann::json::accept(*raw)) std::abort();
    (void)obj->boolean(name);
    (void)obj->string(name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  readMembers(text);
  auto result = wv::decodeControlResponse(text);
  // A missing "result" is the empty text; any other is one JSON value.
  if (result) {
    if (!result->empty() && !nlohmann::json::accept(*result)) std::abort();
    readMembers(*result);
  }
  (void)wv::app::chooseAppURL(result, {}, "https://app.example");
  (void)wv::app::appInfoLinked(result);
  (void)wv::app::versionOf(result);
  (void)wv::app::deviceOf(result);
  return 0;
}
