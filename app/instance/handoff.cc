/*
 * Holds both ends of the talk between a second start and the running instance. The sender connects
 * to the socket path and writes the text of handOffMessage; the receiver splits what it read with
 * parseHandOff and gets the path to open from requestedPath. Both ends must arrive at the same
 * socket path and agree on the line format, so a change to either has to be made on both sides.
 */
#include "app/instance/handoff.h"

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

#include "app/instance/deeplink.h"
#include "common/envfile.h"
#include "common/fd.h"
#include "common/text.h"

namespace wv::app {
namespace {

constexpr std::string_view kTokenPrefix = "token ";

}  // namespace

// The kernel supplies the peer's user id, so the peer cannot simply claim one in its message. A
// failed query counts as another user.
bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

SocketPath socketPathFor(const std::string& runtimeDir, uid_t uid) {
  if (!runtimeDir.empty()) return {joinPath(runtimeDir, "wrenvale-app.sock"), false};
  return {"/tmp/wrenvale-app-" + std::to_string(uid) + ".sock", true};
}

// The first failing check names the problem. Mode 0700 passes, 0770 fails for the group's write
// bit and 0500 for the missing owner's one; the read bit is not asked for.
const char* runtimeDirProblem(const struct stat& dir, uid_t uid) {
  if (!S_ISDIR(dir.st_mode)) return "it is not a folder";
  if (dir.st_uid != uid) return "it belongs to another user";
  if (dir.st_mode & (S_IWGRP | S_IWOTH)) return "other users may write to it";
  if ((dir.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR)) return "it is not writable";
  return nullptr;
}

RuntimeDir runtimeDir() {
  const std::string dir = getEnv("XDG_RUNTIME_DIR");
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // Saved at once, since building the text below may change errno.
    const int err = errno;
    return {"", std::string("stat: ") + std::strerror(err), err == ENOENT};
  }
  if (const char* problem = runtimeDirProblem(st, ::getuid())) return {"", problem, false};
  return {dir, "", false};
}

SocketPath socketPath() { return socketPathFor(runtimeDir().path, ::getuid()); }

std::string handOffLine(const std::string& deepPath) {
  return deepPath.empty() ? std::string("show\n") : "open " + deepPath + "\n";
}

// A token that does not fit is left out whole, never shortened. Its line takes 7 bytes besides the
// token, so after "show\n" up to 244 bytes fit (5 + 7 + 244 = 256), and fewer after an "open"
// line.
std::string handOffMessage(const std::string& deepPath, const std::string& token) {
  std::string message = handOffLine(deepPath);
  std::string tokenLine = std::string(kTokenPrefix) + token + "\n";
  if (activationTokenOK(token) && message.size() + tokenLine.size() <= kInstanceLineMax) message += tokenLine;
  return message;
}

// The write's time limit starts anew once connected, so connectLimit does not bound the whole
// call.
bool handOff(const SocketPath& sock, const std::string& deepPath, const std::string& token,
             std::chrono::milliseconds connectLimit) {
  auto conn = connectUnix(sock.path, connectLimit);
  if (!conn) return false;
  // In /tmp anyone can put a socket at our path; another user's listener is
  // not our instance and gets nothing.
  if (sock.shared && !peerIsThisUser(conn->get())) return false;
  (void)writeAll(conn->get(), handOffMessage(deepPath, token), Clock::now() + connectLimit);
  return true;
}

std::optional<std::string> requestedPath(std::string_view line) {
  std::string_view t = trimSpace(line);
  constexpr std::string_view kOpen = "open ";
  if (!t.starts_with(kOpen)) return std::nullopt;
  std::string path(t.substr(kOpen.size()));
  // The path is checked again on arrival, because the sender may be any program that can connect.
  // "open /#chat" gives "/#chat"; a refused path leaves a request that only presents the window.
  if (!deepPathOK(path)) return std::nullopt;
  return path;
}

// "open /#chat\ntoken abc\n" gives the line "open /#chat\n" and the token "abc". Without a newline
// all the bytes become the line, and anything after the second line is ignored.
HandOffRequest parseHandOff(std::string_view bytes) {
  HandOffRequest request;
  auto nl = bytes.find('\n');
  request.line = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1);
  if (nl == std::string_view::npos) return request;
  std::string_view rest = bytes.substr(nl + 1);
  auto end = rest.find('\n');
  // Only a whole line counts: a token cut off by the size bound is not the token.
  if (!rest.starts_with(kTokenPrefix) || end == std::string_view::npos) return request;
  // The prefix contains no newline, so `end` is at least its length and the subtraction cannot
  // wrap. "token \n" leaves an empty token, which activationTokenOK refuses.
  std::string_view token = rest.substr(kTokenPrefix.size(), end - kTokenPrefix.size());
  if (activationTokenOK(token)) request.token = token;
  return request;
}

}  // namespace wv::app
