/*
 * Sends one named operation with empty arguments to the hub's control.sock, working out the state
 * directory anew for each call and leaving the exchange to controlExchange.
 */
#include "app/hub/hub.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "common/control.h"
#include "common/envfile.h"

namespace wv::app {

std::string stateDir() { return appStateDirFrom(kUserEnvFile); }

Result<std::string> control(const std::string& op, std::chrono::milliseconds deadline, std::stop_token stop) {
  return controlExchange(joinPath(stateDir(), "control.sock"), op, nlohmann::json::object(), deadline,
                         kControlConnectLimit, std::move(stop));
}

}  // namespace wv::app
