// The instance lock: which of several starts that found no listener becomes
// the one instance, the others handing off to it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "app/instance/handoff.h"
#include "common/fd.h"

namespace wv::app {

// A start that finds the instance lock held hands off again until the
// window passes, a pause apart: the holder is an instance on its way to
// listening.
inline constexpr std::chrono::milliseconds kHandOffRetryWindow{3000};
inline constexpr std::chrono::milliseconds kHandOffRetryPause{100};

// The instance lock beside the socket: "wrenvale-app.lock" for
// "wrenvale-app.sock" (and ".lock" added to any other name).
std::string lockPathFor(const SocketPath& sock);

// What trying the instance lock found. kUnusable: the lock file cannot be
// opened or locked at all, or may not be trusted, and the start goes on as
// if there were no lock.
enum class LockOutcome { kTaken, kHeld, kUnusable };
struct LockAttempt {
  LockOutcome outcome = LockOutcome::kUnusable;
  UniqueFd fd;          // holds the lock when taken
  std::string problem;  // with kUnusable: why, a lower-case fragment
};
// Tries the lock without waiting; the file is created with mode 0600.
LockAttempt tryInstanceLock(const std::string& path);

// Why an existing lock file, as fstat describes it, may not be used by user
// `uid`, or nullptr when it may. In /tmp another user can make our lock file
// first, and anyone who can open it can hold a lock on it (flock needs no
// more than a descriptor), keeping every start of ours from becoming the
// instance: so only a regular file of this user that no one else may open
// is used.
const char* lockFileProblem(const struct stat& file, uid_t uid);

// What a start that found no listener becomes.
enum class StartRole { kInstance, kHandedOff, kUnanswered };
struct Claim {
  StartRole role = StartRole::kInstance;
  UniqueFd lock;  // the instance's, to hold for its whole life (may be empty)
};
// Takes the instance lock, or, while another process holds it, hands the
// start off to that instance again a pause apart until the window passes.
// Simultaneous first starts thus leave exactly one instance. A lock that
// cannot be used is logged with its reason, and the start becomes the
// instance without it.
Claim claimInstance(const SocketPath& sock, const std::string& deepPath, const std::string& token,
                    std::chrono::milliseconds retryWindow = kHandOffRetryWindow,
                    std::chrono::milliseconds retryPause = kHandOffRetryPause);

}  // namespace wv::app
