// Deep links from the command line or a link handler, places, and the lines
// another local program sends to the running instance. Whatever comes out must
// be a path the window may open.
#include "app/instance/deeplink.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/instance/instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto path = wv::app::deepLinkPath(text); path && !wv::app::deepPathOK(*path)) std::abort();
  if (auto path = wv::app::deepPlace(text); path && !wv::app::deepPathOK(*path)) std::abort();
  // What a second start sends must come back out of the instance unchanged.
  if (wv::app::deepPathOK(text) && wv::app::requestedPath(wv::app::handOffLine(text)) != text) std::abort();
  if (auto path = wv::app::requestedPath(text); path && !wv::app::deepPathOK(*path)) std::abort();
  return 0;
}
