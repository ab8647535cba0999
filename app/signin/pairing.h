// Linking this computer to the user's account through the hub's pairing
// tool: run it, watch its output for the pairing page's address.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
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

// Runs the tool and returns the pairing link, or the error the user sees.
// The tool is left running; a background task reads the rest of its output
// and reaps it.
Result<std::string> startPairing();

// The app origin a pairing link belongs to: the part before "/pair", when
// it is an acceptable origin.
std::optional<std::string> pairedOrigin(const std::string& link);

// Shows that linking failed, with the error's message; returns at once.
void tellLinkingFailed(Notifier& notifier, const std::string& message);

// The start-up's linking step: pairs, and on success makes the link's origin
// the current app and the link the start address. A failure is logged and
// shown as a desktop notification; origin and start address then stay.
void linkThisComputer(std::string& origin, std::string& startAddress, Notifier& notifier);

// startPairing with its inputs given: the env file naming the hub user, the
// effective user id and the time limit.
Result<std::string> startPairingWith(const std::string& userEnvFile, uid_t euid,
                                     std::chrono::milliseconds limit);

}  // namespace wv::app
