/*
 * Decides by an flock on a file beside the socket whether a start becomes the instance.
 * claimInstance alternates between trying the lock and handing off, so it notices both a holder
 * that has begun to answer and one that has ended. The lock lives with the open descriptor:
 * closing the returned fd gives it up, and the kernel does so when the process dies.
 */
#include "app/instance/lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/log.h"

namespace wv::app {

std::string lockPathFor(const SocketPath& sock) {
  constexpr std::string_view kSocketSuffix = ".sock";
  std::string_view path = sock.path;
  if (path.ends_with(kSocketSuffix)) path.remove_suffix(kSocketSuffix.size());
  return std::string(path) + ".lock";
}

const char* lockFileProblem(const struct stat& file, uid_t uid) {
  if (!S_ISREG(file.st_mode)) return "it is not a regular file";
  if (file.st_uid != uid) return "it belongs to another user";
  // Mode 0644 leaves 0044 under this mask and is refused; 0600 leaves nothing.
  if (file.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) return "other users may open it";
  return nullptr;
}

LockAttempt tryInstanceLock(const std::string& path) {
  // Never through a link: in /tmp another user could point one elsewhere.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return {LockOutcome::kUnusable, UniqueFd(), std::string("open: ") + std::strerror(errno)};
  struct stat file {};
  if (::fstat(fd.get(), &file) != 0)
    return {LockOutcome::kUnusable, UniqueFd(), std::string("fstat: ") + std::strerror(errno)};
  // The mode given to open applies only to a file it creates, so an existing one is checked here,
  // through the descriptor that gets locked.
  if (const char* problem = lockFileProblem(file, ::getuid()))
    return {LockOutcome::kUnusable, UniqueFd(), problem};
  int rc;
  do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return {LockOutcome::kTaken, std::move(fd), {}};
  if (errno == EWOULDBLOCK) return {LockOutcome::kHeld, UniqueFd(), {}};
  return {LockOutcome::kUnusable, UniqueFd(), std::string("flock: ") + std::strerror(errno)};
}

Claim claimInstance(const SocketPath& sock, const std::string& deepPath, const std::string& token,
                    std::chrono::milliseconds retryWindow, std::chrono::milliseconds retryPause) {
  const std::string lockPath = lockPathFor(sock);
  const auto deadline = Clock::now() + retryWindow;
  while (true) {
    LockAttempt lock = tryInstanceLock(lockPath);
    if (lock.outcome == LockOutcome::kUnusable)
      logLine("instance lock " + lockPath + " not used: " + lock.problem + " (starting without it)");
    // An unusable lock also ends here, with an empty fd.
    if (lock.outcome != LockOutcome::kHeld) return {StartRole::kInstance, std::move(lock.fd)};
    if (handOff(sock, deepPath, token)) return {StartRole::kHandedOff, UniqueFd()};
    // Checked after the attempt, so even a zero window hands off once; 3000 ms with 100 ms pauses
    // allows at most 31 attempts.
    if (Clock::now() >= deadline) return {StartRole::kUnanswered, UniqueFd()};
    std::this_thread::sleep_for(retryPause);
  }
}

}  // namespace wv::app
