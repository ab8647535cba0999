// A second X client for the back end's tests: it fakes key presses through
// XTest and tries grabs of its own to see which ones the back end holds.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>

namespace wv::test {

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Grabs the key on the root window; false when another client holds it.
  bool grab(std::uint8_t code, std::uint16_t modifiers);
  void ungrab(std::uint8_t code, std::uint16_t modifiers);
  // Whether the key could be grabbed now (the grab is undone at once).
  bool free(std::uint8_t code, std::uint16_t modifiers);

  // Fakes a press or release, and waits until the server has handled it.
  void key(std::uint8_t code, bool press);
  void press(std::uint8_t code) { key(code, true); }
  void release(std::uint8_t code) { key(code, false); }

 private:
  void sync();
  xcb_connection_t* conn_;
  xcb_window_t root_;
};

inline constexpr std::uint8_t kXCtrl = 37, kXShift = 50, kXA = 38, kXB = 56;

}  // namespace wv::test
