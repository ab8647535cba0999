// The hub's state file, the probe's view of an answer, and systemctl's show
// output, as the watchdog reads them.
#include <cstdint>
#include <string_view>

#include "app/watchdog/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)wv::app::stateNamesDevice(text);
  (void)wv::app::isOneJsonValue(text);
  (void)wv::app::unitStateFromShow(text);
  return 0;
}
