/*
 * Turns X key events into down and up calls, keeping at most one release in pending_ until the
 * next event settles it or the caller collects it through due() and expire().
 */
#include "keys/holdback.h"

namespace wv::keys {

std::vector<KeyCall> ReleaseHoldBack::onEvent(const XKeyEvent& ev, Clock::time_point now) {
  std::vector<KeyCall> calls;
  switch (ev.kind) {
    case XKeyEvent::Kind::kPress:
      if (pending_ && pending_->code == ev.code && pending_->time == ev.time) {
        // Auto-repeat: the server sends the pair with one time stamp.
        pending_.reset();
        return calls;
      }
      // Code 38 released at 1000 and pressed at 1010 gives its up, then a down; pressed at 1000 it
      // gives neither.
      if (pending_) calls.push_back({pending_->code, false, pending_->state});
      pending_.reset();
      calls.push_back({ev.code, true, ev.state});
      return calls;
    case XKeyEvent::Kind::kRelease:
      if (pending_) calls.push_back({pending_->code, false, pending_->state});
      pending_ = ev;
      due_ = now + holdBack_;
      return calls;
    case XKeyEvent::Kind::kOther:
      // Restarts the wait: with 30 ms, a release at 0 and another event at 20 fall due at 50.
      if (pending_) due_ = now + holdBack_;
      return calls;
  }
  return calls;
}

std::optional<Clock::time_point> ReleaseHoldBack::due() const {
  if (!pending_) return std::nullopt;
  return due_;
}

std::optional<KeyCall> ReleaseHoldBack::expire(Clock::time_point now) {
  if (!pending_ || now < due_) return std::nullopt;
  KeyCall call{pending_->code, false, pending_->state};
  pending_.reset();
  return call;
}

}  // namespace wv::keys
