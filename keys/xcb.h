// Owning handles for libxcb, and the texts of its failures, shared by the
// key grabs and the clipboard reader.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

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

// What xcb_connection_has_error's `code` means for the server `display`.
std::string connectionErrorText(int code, const std::string& display);

// An X protocol error as one line.
std::string xErrorText(const xcb_generic_error_t& e);

// The screen `number` of the connection's set-up data.
xcb_screen_t* screenOf(xcb_connection_t* conn, int number);

}  // namespace wv::keys
