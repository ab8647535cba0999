#include "keys/hub.h"

#include "common/control.h"
#include "common/envfile.h"
#include "common/log.h"

namespace wv::keys {

std::string stateDir() { return keysStateDirFrom(kUserEnvFile); }

Result<std::string> controlWait(const std::string& op, const nlohmann::json& args,
                                std::chrono::milliseconds timeout) {
  return controlExchange(joinPath(stateDir(), "control.sock"), op, args, timeout);
}

Result<std::string> control(const std::string& op) { return controlWait(op, nullptr, kExchangeTimeout); }

void keyEvent(bool down, std::chrono::milliseconds timeout) {
  const char* action = down ? "down" : "up";
  auto r = controlWait("voice.key", {{"action", action}}, timeout);
  if (!r) logLine(std::string("voice.key ") + action + ": " + r.error().message);
}

void report(const std::string& state, const std::string& detail, std::chrono::milliseconds timeout) {
  (void)controlWait("voice.report", {{"app", "keys"}, {"state", state}, {"detail", detail}}, timeout);
}

std::thread startKeyEventTask(Channel<bool>& events, std::chrono::milliseconds timeout) {
  return std::thread([&events, timeout] {
    while (auto down = events.receive()) keyEvent(*down, timeout);
  });
}

}  // namespace wv::keys
