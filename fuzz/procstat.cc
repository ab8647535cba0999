// A /proc/PID/stat line as the window's scan for its WebKit children reads
// it. Any program picks its own name, blanks and parentheses included.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/proc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stat = wv::parseProcStat(text);
  // The name lies inside the line, between its parentheses.
  if (stat && stat->name.size() + 2 > size) std::abort();
  return 0;
}
