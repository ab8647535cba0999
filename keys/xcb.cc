#include "keys/xcb.h"

namespace wv::keys {

std::string connectionErrorText(int code, const std::string& display) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "cannot open display " + display;
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "the server lacks a required extension";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "display name " + display + " is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "display " + display + " has no such screen";
    default:
      return "connection to display " + display + " failed (error " + std::to_string(code) + ")";
  }
}

std::string xErrorText(const xcb_generic_error_t& e) {
  return "X error " + std::to_string(e.error_code) + " on request " + std::to_string(e.major_code) + "." +
         std::to_string(e.minor_code);
}

xcb_screen_t* screenOf(xcb_connection_t* conn, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // xcb_connect has already refused a screen number the server lacks.
  for (int i = 0; i < number && it.rem > 0; ++i) xcb_screen_next(&it);
  return it.data;
}

}  // namespace wv::keys
