/*
 * Talks to the hub over its control socket, one exchange per call, with controlWait() beneath the
 * other senders. KeyEventTask drains the events channel on its own thread through keyEvent(), and
 * after a stop it goes on draining without sending.
 */
#include "keys/hub.h"

#include "common/control.h"
#include "common/envfile.h"
#include "common/log.h"

namespace wv::keys {

std::string stateDir() { return keysStateDirFrom(kUserEnvFile); }

Result<std::string> controlWait(const std::string& op, const nlohmann::json& args,
                                std::chrono::milliseconds timeout, std::stop_token stop) {
  return controlExchange(joinPath(stateDir(), "control.sock"), op, args, timeout, kControlConnectLimit,
                         std::move(stop));
}

Result<std::string> control(const std::string& op, std::stop_token stop) {
  return controlWait(op, nullptr, kExchangeTimeout, std::move(stop));
}

std::string_view stateText(KeyState state) {
  switch (state) {
    case KeyState::kOk:
      return "ok";
    case KeyState::kOff:
      return "off";
    case KeyState::kUnavailable:
      return "unavailable";
    case KeyState::kTaken:
      return "taken";
  }
  return "unavailable";
}

void keyEvent(bool down, std::chrono::milliseconds timeout, std::stop_token stop) {
  const char* action = down ? "down" : "up";
  // The token is copied, not moved, because the next line asks it whether the failure came from a
  // requested stop, which is not logged.
  auto r = controlWait("voice.key", {{"action", action}}, timeout, stop);
  if (!r && !stop.stop_requested()) logLine(std::string("voice.key ") + action + ": " + r.error().message);
}

void report(KeyState state, const std::string& detail, std::chrono::milliseconds timeout,
            std::stop_token stop) {
  (void)controlWait("voice.report", {{"app", "keys"}, {"state", stateText(state)}, {"detail", detail}},
                    timeout, std::move(stop));
}

KeyEventTask::KeyEventTask(Channel<bool>& events, std::stop_token stop, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds finalTimeout)
    : events_(events),
      onStop_(std::move(stop), [this] { cut_.request_stop(); }),
      task_([this, timeout, finalTimeout] { run(timeout, finalTimeout); }) {}

KeyEventTask::~KeyEventTask() {
  // Requested before the join, so finish() does not wait for a full exchange per queued value.
  cut_.request_stop();
  finish();
}

void KeyEventTask::finish() {
  events_.close();
  // The destructor may follow an explicit finish(), when the thread is already joined.
  if (task_.joinable()) task_.join();
}

void KeyEventTask::run(std::chrono::milliseconds timeout, std::chrono::milliseconds finalTimeout) {
  bool unsent = false;
  // Tests whether a value came, not the value itself, so an "up" (false) enters the loop too.
  while (auto down = events_.receive()) {
    if (cut_.stop_requested()) {
      unsent = true;
      continue;
    }
    // Cut short by the stop, the exchange has most likely written its
    // request already (the wait is for the answer): it counts as sent. A
    // "down" cut so is followed by the "up" the closing back end queues.
    keyEvent(*down, timeout, cut_.get_token());
  }
  // Passes no token, as cut_ is already requested and would end this exchange at once. Down, up,
  // down left unsent becomes a single "up".
  if (unsent) keyEvent(false, finalTimeout);
}

}  // namespace wv::keys
