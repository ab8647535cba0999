/*
 * Acts as an independent X client whose requests are confirmed by a round trip to the server, so
 * that a test can look at the result as soon as a call returns.
 */
#include "tests/keys/xclient.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <stdexcept>

namespace wv::test {

XClient::XClient(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
  if (xcb_connection_has_error(conn_)) throw std::runtime_error("cannot connect to " + display);
  root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
}

XClient::~XClient() { xcb_disconnect(conn_); }

bool XClient::grab(std::uint8_t code, std::uint16_t modifiers) {
  auto cookie =
      xcb_grab_key_checked(conn_, 1, root_, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  // Waits for the server's verdict: null means the grab was made, an error that it was refused.
  // Only the pointer's nullness is used after the free.
  xcb_generic_error_t* err = xcb_request_check(conn_, cookie);
  std::free(err);
  return err == nullptr;
}

void XClient::ungrab(std::uint8_t code, std::uint16_t modifiers) {
  xcb_ungrab_key(conn_, code, root_, modifiers);
  sync();
}

bool XClient::free(std::uint8_t code, std::uint16_t modifiers) {
  // A grab this client already holds on the same key and modifiers succeeds again here, and the
  // ungrab then drops it.
  if (!grab(code, modifiers)) return false;
  ungrab(code, modifiers);
  return true;
}

void XClient::key(std::uint8_t code, bool press) {
  xcb_test_fake_input(conn_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                      0);
  sync();
}

// The server handles one connection's requests in order, so this reply shows that the earlier ones
// are done.
void XClient::sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

}  // namespace wv::test
