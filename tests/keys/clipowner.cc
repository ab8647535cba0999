/*
 * Plays the program that owns the clipboard, so a reader under test meets a chosen kind of answer.
 * The constructor connects, takes the selection and then starts a thread, where serve waits for
 * events and passes selection requests to answer. The atoms, mode and text are set before that
 * thread starts and not changed afterwards; the request count is atomic because tests read it
 * meanwhile.
 */
#include "tests/keys/clipowner.h"

#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

namespace wv::test {
namespace {

xcb_atom_t atom(xcb_connection_t* conn, const std::string& name) {
  auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, name.size(), name.c_str()), nullptr);
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

}  // namespace

ClipboardOwner::ClipboardOwner(const std::string& display, Mode mode, std::string text)
    : conn_(xcb_connect(display.c_str(), nullptr)), mode_(mode), text_(std::move(text)) {
  if (xcb_connection_has_error(conn_)) throw std::runtime_error("cannot connect to " + display);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  window_ = xcb_generate_id(conn_);
  xcb_create_window(conn_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  utf8_ = atom(conn_, "UTF8_STRING");
  incr_ = atom(conn_, "INCR");
  xcb_set_selection_owner(conn_, window_, atom(conn_, "CLIPBOARD"), XCB_CURRENT_TIME);
  // Taking the selection has no reply of its own. The server handles a connection's requests in
  // order, so waiting for this unrelated reply ensures the ownership request has been processed.
  std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  thread_ = std::thread([this] { serve(); });
}

// Shutting the socket down makes the blocked xcb_wait_for_event return null, which ends serve. The
// join must come before the disconnect, as the thread still uses the connection until then.
ClipboardOwner::~ClipboardOwner() {
  ::shutdown(xcb_get_file_descriptor(conn_), SHUT_RDWR);
  thread_.join();
  xcb_disconnect(conn_);
}

void ClipboardOwner::serve() {
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
    if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      // Counted before answering, so a reader that has its answer sees its request counted, and
      // silent mode counts too.
      ++requests_;
      answer(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
    }
    std::free(ev);
  }
}

void ClipboardOwner::answer(const xcb_selection_request_event_t& req) {
  if (mode_ == Mode::kSilent) return;
  xcb_atom_t type = mode_ == Mode::kUtf8     ? utf8_
                    : mode_ == Mode::kString ? xcb_atom_t(XCB_ATOM_STRING)
                                             : incr_;
  // Only the INCR announcement is sent, one 32-bit item with the text's size; no pieces follow.
  if (mode_ == Mode::kIncr) {
    std::uint32_t size = text_.size();
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, type, 32, 1, &size);
  } else {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, type, 8, text_.size(),
                        text_.data());
  }
  xcb_selection_notify_event_t note{};
  note.response_type = XCB_SELECTION_NOTIFY;
  note.time = req.time;
  note.requestor = req.requestor;
  note.selection = req.selection;
  note.target = req.target;
  note.property = req.property;
  xcb_send_event(conn_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&note));
  xcb_flush(conn_);
}

}  // namespace wv::test
