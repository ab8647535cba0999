// Owning handles for libxcb, and the texts of its failures, shared by the
// key grabs and the clipboard reader.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>

#include "common/error.h"

namespace wv::keys {

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
// A reply, event or error that libxcb allocated.
template <class T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConn = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// How long the X server may take to accept a connection and greet it.
inline constexpr std::chrono::milliseconds kXConnectLimit{5000};
// How long the X server may take over the requests of one use of the
// connection (a grab, a clipboard read) before the connection counts as lost.
inline constexpr std::chrono::milliseconds kXAnswerLimit{5000};

// A connection to the X server `display` names, and its screen number. A
// server that does not accept or does not greet within `limit` (stopped,
// hung) fails it, as does a stop requested on `stop`; the error is the text
// after "Can't reach the X server: ".
Result<XcbConn> connectX(const std::string& display, int& screen, std::chrono::milliseconds limit,
                         std::stop_token stop);

// What xcb_connection_has_error's `code` means for the server `display`.
std::string connectionErrorText(int code, const std::string& display);

// An X protocol error as one line.
std::string xErrorText(const xcb_generic_error_t& e);

// The screen `number` of the connection's set-up data.
xcb_screen_t* screenOf(xcb_connection_t* conn, int number);

}  // namespace wv::keys
