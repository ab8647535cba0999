// One running wrenvale-app per user: the socket a second start hands off to,
// and the listener of the running instance.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/activation/token.h"  // the rule the tokens a hand-off carries meet
#include "common/accept.h"
#include "common/fd.h"

namespace wv::app {

inline constexpr std::chrono::milliseconds kHandOffConnectLimit{1000};
// The instance reads at most this much of a connection.
inline constexpr std::size_t kInstanceLineMax = 256;
// A peer that connects and sends nothing is cut off after this long, so it
// cannot hold up the hand-offs queued behind it.
inline constexpr std::chrono::milliseconds kInstanceReadLimit{2000};
// A start that finds the instance lock held hands off again until the
// window passes, a pause apart: the holder is an instance on its way to
// listening.
inline constexpr std::chrono::milliseconds kHandOffRetryWindow{3000};
inline constexpr std::chrono::milliseconds kHandOffRetryPause{100};

struct SocketPath {
  std::string path;
  // True for the /tmp fallback, a directory every user can write to: there
  // the other end of a connection must be checked to be this same user.
  bool shared = false;
};

// XDG_RUNTIME_DIR/wrenvale-app.sock, else /tmp/wrenvale-app-UID.sock.
SocketPath socketPathFor(const std::string& runtimeDir, uid_t uid);

// XDG_RUNTIME_DIR when it is set and fit for the socket and the lock (see
// runtimeDirProblem); else an empty path, and why not when it is set.
struct RuntimeDir {
  std::string path;
  std::string problem;   // a lower-case fragment; empty when used or unset
  bool missing = false;  // the problem is that the folder does not exist
};
RuntimeDir runtimeDir();

// socketPathFor the runtime folder that runtimeDir() gives.
SocketPath socketPath();

// Why the folder `dir`, as stat describes it, may not hold the instance's
// socket and lock for user `uid`, or nullptr when it may. Starts that took
// different folders would each become an instance, so only a folder of this
// user that no one else may write to, and that we may, is used.
const char* runtimeDirProblem(const struct stat& dir, uid_t uid);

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

// The line a second start sends: "open " + deep path, or "show".
std::string handOffLine(const std::string& deepPath);

// All a second start sends: the line, then "token " + token + newline when
// there is a token and both lines fit what the instance reads. An instance
// that reads only the first line behaves as it always did.
std::string handOffMessage(const std::string& deepPath, const std::string& token);

// Hands the start off to a running instance: true when one of this user
// accepted the connection (the message is then written, its outcome ignored).
bool handOff(const SocketPath& sock, const std::string& deepPath, const std::string& token,
             std::chrono::milliseconds connectLimit = kHandOffConnectLimit);

// The deep path an instance line asks to open, or nullopt when the line only
// asks to present the window (anything but "open " and an accepted path).
std::optional<std::string> requestedPath(std::string_view line);

// What the instance read from one connection: the first line (with its
// newline, if any) and the activation token of a complete, acceptable
// second line "token ..." (else empty).
struct HandOffRequest {
  std::string line;
  std::string token;
};
HandOffRequest parseHandOff(std::string_view bytes);

// How the listener reaches the window. An activation token, when the
// hand-off brought one, is given to the window before it is brought forward.
struct WindowCommands {
  std::function<void(const std::string& url)> navigate;
  std::function<void()> present;
  std::function<void(const std::string& token)> setStartupId;
  // The current app origin, which an asked-for deep path is joined to.
  std::function<std::string()> appOrigin;
};

// The running instance's listener: one background task that serves one
// connection at a time, and keeps listening through accept failures that
// pass. Closing it (or destroying it) stops the task and removes the socket
// file, unless another program has put its own at the path since.
class InstanceListener {
 public:
  // Replaces whatever file is at the path and listens there; nullptr when
  // listening fails (the instance then runs without a listener). Only the
  // holder of the instance lock may call it.
  static std::unique_ptr<InstanceListener> start(const SocketPath& sock, WindowCommands window,
                                                 std::chrono::milliseconds readLimit = kInstanceReadLimit);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener(SocketPath sock, UniqueFd listenFd, UniqueFd stopRead, UniqueFd stopWrite,
                   WindowCommands window, std::chrono::milliseconds readLimit);
  void serveLoop();
  // Waits `pause` or until stopped; false when stopped.
  bool pauseUnlessStopped(std::chrono::milliseconds pause) const;
  void serve(const HandOffRequest& request);

  SocketPath sock_;
  dev_t socketDev_ = 0;  // the socket file this listener made
  ino_t socketIno_ = 0;
  UniqueFd listenFd_, stopRead_, stopWrite_;
  WindowCommands window_;
  std::chrono::milliseconds readLimit_;
  std::thread task_;
};

}  // namespace wv::app
