// Where a second start finds the running instance, and what it tells it: the
// socket's place, the hand-off's lines on the wire, and sending them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/activation/token.h"  // the rule the tokens a hand-off carries meet

namespace wv::app {

inline constexpr std::chrono::milliseconds kHandOffConnectLimit{1000};
// The instance reads at most this much of a connection.
inline constexpr std::size_t kInstanceLineMax = 256;
// A peer that connects and sends nothing is cut off after this long, so it
// cannot hold up the hand-offs queued behind it.
inline constexpr std::chrono::milliseconds kInstanceReadLimit{2000};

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

// The line a second start sends: "open " + deep path, or "show".
std::string handOffLine(const std::string& deepPath);

// All a second start sends: the line, then "token " + token + newline when
// there is a token and both lines fit what the instance reads. An instance
// that reads only the first line behaves as it always did.
std::string handOffMessage(const std::string& deepPath, const std::string& token);

// Whether the process at the other end of a connected Unix socket runs as
// this user (for a client, the one that listens; for the listener, the
// client): in /tmp anyone can put a socket at our path or connect to ours.
bool peerIsThisUser(int fd);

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

}  // namespace wv::app
