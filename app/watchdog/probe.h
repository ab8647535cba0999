// The hub health probe: does the hub answer, and if not, is that the
// watchdog's business? It never fails and never logs; every failure folds
// into its result.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace wv::app {

enum HubHealth : int {
  kHubHealthy = 0,  // the hub answered on its control socket
  kHubIgnored = 1,  // not answering, but not linked, unit not loaded, or stopped on purpose
  kHubDown = 2,     // not answering although linked and its unit is not stopped: restart it
};

inline constexpr std::chrono::milliseconds kProbeDeadline{10000};
inline constexpr std::chrono::milliseconds kSystemctlLimit{5000};
// A state file is a few hundred bytes; anything past this is not the hub's.
inline constexpr std::size_t kStateFileCap = 4 << 20;

// Blocking; at most about 18 s (connect, exchange, systemctl). A stop ends
// the exchange at once and skips systemctl; the result then means nothing.
HubHealth probeHub(std::stop_token stop = {});

bool hubAnswers(std::stop_token stop = {});  // one "app.info" exchange yields well-formed JSON
bool hubLinked();                            // state.json names a device with an id and a token
std::string hubUnitState();                  // systemd's ActiveState of a loaded unit, else empty

// The decision: asks each observation only as far as the answer needs it.
struct HubObservations {
  std::function<bool()> answers;
  std::function<bool()> linked;
  std::function<std::string()> unitState;
};
HubHealth decideHubHealth(const HubObservations& seen);

// The pieces, with their places and limits as parameters.
bool hubAnswersAt(const std::string& socketPath, std::chrono::milliseconds deadline,
                  std::stop_token stop = {});
bool isOneJsonValue(std::string_view bytes);
bool hubLinkedIn(const std::string& stateFile);
bool stateNamesDevice(std::string_view stateJson);
std::string hubUnitStateWithin(std::chrono::milliseconds limit);
std::string unitStateFromShow(std::string_view output);

}  // namespace wv::app
