// Deep links from the command line or a link handler, places, and the lines
// another local program sends to the running instance. Whatever comes out must
// be a path the window may open, and a token the window may be given.
#include "app/instance/deeplink.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/instance/handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto path = wv::app::deepLinkPath(text); path && !wv::app::deepPathOK(*path)) std::abort();
  if (auto path = wv::app::deepPlace(text); path && !wv::app::deepPathOK(*path)) std::abort();
  // What a second start sends must come back out of the instance unchanged.
  if (wv::app::deepPathOK(text) && wv::app::requestedPath(wv::app::handOffLine(text)) != text) std::abort();
  if (auto path = wv::app::requestedPath(text); path && !wv::app::deepPathOK(*path)) std::abort();
  // A token the instance takes is a whole, acceptable one; a token a second
  // start sends comes back out unchanged and never changes the first line.
  auto request = wv::app::parseHandOff(text);
  if (!request.token.empty() && !wv::app::activationTokenOK(request.token)) std::abort();
  if (!text.starts_with(request.line)) std::abort();
  if (wv::app::activationTokenOK(text)) {
    auto sent = wv::app::parseHandOff(wv::app::handOffMessage("/#chat", text));
    if (sent.line != "open /#chat\n" || (sent.token != text && !sent.token.empty())) std::abort();
  }
  return 0;
}
