// Linking this computer to the user's account through the hub's pairing
// tool: run it, watch its output for the pairing page's address.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/notify/notifier.h"
#include "common/error.h"

namespace wv::app {

// How long start-up waits for the pairing page's address.
inline constexpr std::chrono::milliseconds kPairingLimit{40000};
// A longer line of the tool's output ends the reading.
inline constexpr std::size_t kPairingLineMax = 64 * 1024;

// The tool's command line: direct when the hub runs as this user (or we are
// root), else through pkexec (`pkexecPath`, empty when there is none).
Result<std::vector<std::string>> pairingCommand(const std::string& hubUser, const std::string& user,
                                                uid_t euid, const std::string& pkexecPath);

// The first pairing link in a line of the tool's output.
std::optional<std::string> pairingLink(const std::string& line);

// The tool's run once it has started: it is left running after the link
// came, and a task of the run's reads the rest of its output and reaps it.
// Ending the run ends that task and the tool with it.
class PairingRun;
struct PairingRunEnd {
  void operator()(PairingRun* run) const noexcept;
};
using PairingRunPtr = std::unique_ptr<PairingRun, PairingRunEnd>;

// What starting the tool came to: the pairing link or the error the user
// sees, and the run (empty when the tool could not be started).
struct PairingStart {
  Result<std::string> link;
  PairingRunPtr run;
};

// Runs the tool and waits for the pairing link, or until a stop is
// requested on `stop`.
PairingStart startPairing(std::stop_token stop = {});

// The app origin a pairing link belongs to: the part before "/pair", when
// it is an acceptable origin.
std::optional<std::string> pairedOrigin(const std::string& link);

// Shows that linking failed, with the error's message; returns at once.
void tellLinkingFailed(Notifier& notifier, const std::string& message);

// The start-up's linking step: pairs, and on success returns the link's
// origin and the link itself, the new start address. A failure is logged and
// shown as a desktop notification. `run` keeps the tool's run. A stop
// requested on `stop` ends the wait, with nothing shown.
struct LinkedComputer {
  std::string origin, link;
};
std::optional<LinkedComputer> linkThisComputer(PairingRunPtr& run, Notifier& notifier,
                                               std::stop_token stop = {});

// startPairing with its inputs given: the env file naming the hub user, the
// effective user id and the time limit.
PairingStart startPairingWith(const std::string& userEnvFile, uid_t euid, std::chrono::milliseconds limit,
                              std::stop_token stop = {});

}  // namespace wv::app
