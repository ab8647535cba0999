// App origins from the hub's answer, the environment and the env files, and
// the URL pieces those rules read. An accepted origin must be accepted again
// as itself.
#include "app/hub/origin.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/hub/urlparts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto origin = wv::app::validApp(text); origin && wv::app::validApp(*origin) != origin) std::abort();
  if (auto parts = wv::app::parseUrl(text)) (void)wv::app::formPairs(parts->query);
  (void)wv::app::formPairs(text);
  return 0;
}
