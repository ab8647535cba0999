// The clipboard as wrenvale-keys reads it for sign-in codes. The first byte
// picks the source. X11: the rest is the reply to the read's GetProperty as
// libxcb hands it over, 32 bytes and then as many four-byte units as its
// length says; the owner of the selection chose its type, format and bytes.
// wl-paste: how the child ended and its output.
#include "keys/clipboard.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr xcb_atom_t kUtf8 = 300;  // UTF8_STRING's atom on this imagined server
constexpr std::size_t kMaxText = 16384;

void readReply(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = sizeof(xcb_get_property_reply_t);
  if (size < kHead) return;
  // libxcb reads exactly the length the header gives; here the length is
  // what the input holds.
  const std::size_t units = (size - kHead) / 4;
  const std::size_t total = kHead + units * 4;
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[total]);
  std::memcpy(buf.get(), data, total);
  auto* reply = reinterpret_cast<xcb_get_property_reply_t*>(buf.get());
  reply->length = std::uint32_t(units);
  auto text = wv::keys::propertyText(*reply, kUtf8);
  const bool isText = reply->type == kUtf8 || reply->type == XCB_ATOM_STRING;
  const std::size_t claimed = std::size_t(reply->value_len) * (reply->format / 8);
  if (!text) {
    // No text for any other type; a text whose header claims more than the
    // reply holds is refused, not read.
    const auto want = !isText ? wv::keys::kNoTextText : wv::keys::kCutShortText;
    if (text.error().message != want || (isText && claimed <= units * 4)) std::abort();
    return;
  }
  if (!isText || text->size() > kMaxText || text->size() > units * 4) std::abort();
  if (text->compare(0, std::string::npos, reinterpret_cast<const char*>(reply + 1), text->size()) != 0)
    std::abort();
}

void readWlPaste(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);
  wv::Result<wv::ChildOutcome> run = (data[0] & 1)
                                         ? wv::Result<wv::ChildOutcome>(wv::fail("cannot start wl-paste"))
                                         : wv::ChildOutcome{.timedOut = (data[0] & 2) != 0,
                                                            .cutShort = (data[0] & 4) != 0,
                                                            .exitStatus = std::int8_t(data[0]) >> 3,
                                                            .output = output};
  auto text = wv::keys::wlPasteText(run);
  const bool ok = run && !run->timedOut && (run->exitStatus == 0 || run->cutShort);
  // The whole output, unchanged, and only from a run that ended well or was
  // stopped at the cap.
  if (text.has_value() != ok || (text && *text != output)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    readWlPaste(data + 1, size - 1);
  else
    readReply(data + 1, size - 1);
  return 0;
}
