// A CLIPBOARD owner on a private X server for the clipboard reader's tests:
// it answers requests with UTF8_STRING, with STRING, in INCR pieces, or not
// at all.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <string>
#include <thread>

namespace wv::test {

class ClipboardOwner {
 public:
  enum class Mode { kUtf8, kString, kIncr, kSilent };

  // Owns CLIPBOARD on `display` once the constructor returns.
  ClipboardOwner(const std::string& display, Mode mode, std::string text);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  int requests() const { return requests_; }

 private:
  void serve();
  void answer(const xcb_selection_request_event_t& req);

  xcb_connection_t* conn_;
  xcb_window_t window_;
  xcb_atom_t utf8_, incr_;
  Mode mode_;
  std::string text_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace wv::test
