#include "keys/activations.h"

#include <utility>

namespace wv::keys {

std::optional<bool> Activations::onActivation(Clock::time_point now, const Repeat& repeat) {
  if (!repeat.on) {
    // Each press stands for itself: the first starts a talk, the next ends it.
    held_ = !held_;
    due_ = held_ ? std::optional(now + kLongestToggledTalk) : std::nullopt;
    return held_;
  }
  if (!held_) {
    // A tap brings no repeat at all: it ends once the first repeat is overdue.
    held_ = true;
    due_ = now + repeat.delay + kFirstRepeatMargin;
    return true;
  }
  due_ = now + repeat.interval + kRepeatMargin;
  return std::nullopt;
}

std::optional<bool> Activations::onDue(Clock::time_point now) {
  if (!due_ || now < *due_) return std::nullopt;
  reset();
  return false;
}

bool Activations::reset() {
  due_.reset();
  return std::exchange(held_, false);
}

}  // namespace wv::keys
