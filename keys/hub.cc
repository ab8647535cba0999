#include "keys/hub.h"

#include <algorithm>

#include "common/control.h"
#include "common/envfile.h"
#include "common/log.h"

namespace wv::keys {

std::string stateDir() { return keysStateDirFrom(kUserEnvFile); }

Result<std::string> controlWait(const std::string& op, const nlohmann::json& args,
                                std::chrono::milliseconds timeout, std::stop_token stop) {
  return controlExchange(joinPath(stateDir(), "control.sock"), op, args, timeout, kControlConnectLimit, stop);
}

Result<std::string> control(const std::string& op, std::stop_token stop) {
  return controlWait(op, nullptr, kExchangeTimeout, stop);
}

void keyEvent(bool down, std::chrono::milliseconds timeout) {
  const char* action = down ? "down" : "up";
  auto r = controlWait("voice.key", {{"action", action}}, timeout);
  if (!r) logLine(std::string("voice.key ") + action + ": " + r.error().message);
}

void report(const std::string& state, const std::string& detail, std::chrono::milliseconds timeout) {
  (void)controlWait("voice.report", {{"app", "keys"}, {"state", state}, {"detail", detail}}, timeout);
}

std::jthread startKeyEventTask(Channel<bool>& events, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds finalTimeout) {
  return std::jthread([&events, timeout, finalTimeout](std::stop_token stop) {
    std::stop_callback closeOnStop(stop, [&events] { events.close(); });
    while (auto down = events.receive())
      keyEvent(*down, stop.stop_requested() ? std::min(timeout, finalTimeout) : timeout);
  });
}

}  // namespace wv::keys
