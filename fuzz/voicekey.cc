// The push-to-talk key as the hub hands it over, and what wrenvale-keys
// derives from it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/voicekey/codes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = wv::voicekey::parse(text);
  if (!key) return 0;
  if (key->code.empty()) std::abort();
  (void)wv::voicekey::mask(*key);
  if (wv::voicekey::code(key->code)) (void)wv::voicekey::trigger(*key);
  return 0;
}
