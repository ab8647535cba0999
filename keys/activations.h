// A desktop shortcut that only says "activated" (at the press and at every
// auto-repeat, never at the release) turned into the two edges of a talk.
#pragma once

#include <chrono>
#include <optional>

#include "common/fd.h"  // Clock

namespace wv::keys {

// The keyboard's auto-repeat as the desktop sets it.
struct Repeat {
  bool on = true;
  std::chrono::milliseconds delay{500};    // from the press to the first repeat
  std::chrono::milliseconds interval{30};  // between repeats
};

// How long to wait past the desktop's own timing before the key counts as let go.
inline constexpr std::chrono::milliseconds kFirstRepeatMargin{200};
inline constexpr std::chrono::milliseconds kRepeatMargin{250};
// Without auto-repeat a release cannot be seen: a talk left on ends by itself.
inline constexpr std::chrono::milliseconds kLongestToggledTalk{60000};

// Not locked: its owner serialises the calls.
class Activations {
 public:
  // true: the talk starts ("down"); false: it ends ("up"); none: no edge.
  // `repeat` is read at each activation, so a change takes effect at once.
  std::optional<bool> onActivation(Clock::time_point now, const Repeat& repeat);
  // When the talk ends unless another activation comes first; none while no
  // talk is going on.
  std::optional<Clock::time_point> due() const { return due_; }
  // At or after due(): ends the talk and returns false ("up"); none before.
  std::optional<bool> onDue(Clock::time_point now);
  // Ends a talk under way (the key changed, the program stops); returns
  // whether one was going on.
  bool reset();

 private:
  bool held_ = false;
  std::optional<Clock::time_point> due_;
};

}  // namespace wv::keys
