// The X11 back end's event decisions, apart from the connection: releases are
// held back for a moment so that the X server's auto-repeat (a release and a
// press with the same key code and time stamp) never reaches the Hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/fd.h"

namespace wv::keys {

inline constexpr std::chrono::milliseconds kReleaseHoldBack{30};

// A key event as the X server delivered it.
struct XKeyEvent {
  enum class Kind { kPress, kRelease, kOther };
  Kind kind = Kind::kOther;
  std::uint8_t code = 0;    // X key code
  std::uint32_t time = 0;   // server time stamp
  std::uint16_t state = 0;  // modifier state
};

// One event for the Hold: key code, down or up, modifier state.
struct KeyCall {
  std::uint8_t code = 0;
  bool down = false;
  std::uint16_t state = 0;
  bool operator==(const KeyCall&) const = default;
};

class ReleaseHoldBack {
 public:
  explicit ReleaseHoldBack(std::chrono::milliseconds holdBack = kReleaseHoldBack) : holdBack_(holdBack) {}

  // An event arrived at `now`: the calls it makes, in order.
  std::vector<KeyCall> onEvent(const XKeyEvent& ev, Clock::time_point now);

  // When the held-back release is due, or none when nothing is held back.
  std::optional<Clock::time_point> due() const;

  // The held-back release once it is due at `now`; it is then forgotten.
  std::optional<KeyCall> expire(Clock::time_point now);

 private:
  std::chrono::milliseconds holdBack_;
  std::optional<XKeyEvent> pending_;
  Clock::time_point due_{};
};

}  // namespace wv::keys
