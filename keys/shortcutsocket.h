// The Unix socket on which a desktop shortcut's command tells the running
// wrenvale-keys that the key was pressed: one connection, one line. Plain
// POSIX, so the command that runs at every auto-repeat starts in a few ms.
#pragma once

#include <string>
#include <string_view>

namespace wv::keys {

// The line the command sends.
inline constexpr std::string_view kActivatedLine = "activated\n";

// The socket in the user's runtime folder `runtimeDir`.
inline std::string shortcutSocketPath(std::string_view runtimeDir) {
  return std::string(runtimeDir) + "/wrenvale-keys.sock";
}

// Binds and listens at `path` (mode 0600), replacing a socket left there by a
// program that ended; returns the listening fd (non-blocking, close-on-exec),
// or -1 with errno set.
int listenShortcutSocket(const std::string& path);

// Takes one waiting connection from `listening` and reads its line; true
// when it came from a process of this user (the peer's uid, as the kernel
// tells it) and said kActivatedLine. Reads for at most `limitMs`.
bool acceptActivation(int listening, int limitMs);

// The command's side: connects to `path` and sends kActivatedLine; false
// with errno set when that failed.
bool sendActivation(const std::string& path);

}  // namespace wv::keys
