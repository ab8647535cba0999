// What the test desktops' sessions share: the session's user (nobody when the
// test runs as root and the desktop refuses root), a folder of the session's
// own with home, runtime, config, data and cache folders handed to that user,
// its session bus in the runtime folder, and programs run as that user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/desktop.h"

namespace wv::test {

class UserSession {
 public:
  enum class User { kNobodyUnderRoot, kCaller };
  explicit UserSession(User user);
  virtual ~UserSession() = default;
  UserSession(const UserSession&) = delete;
  UserSession& operator=(const UserSession&) = delete;

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // Folders owned by the user; path() names a file in the session's folder,
  // which the user can write too.
  std::string home() const { return dir_ / "home"; }
  std::string runtimeDir() const { return dir_ / "run"; }
  std::string path(const std::string& name) const { return dir_ / name; }
  // Creates the folder (and its parents) owned by the user, mode 0700.
  void makeUserDir(const std::string& path) const;

  // The environment of a program of this session.
  virtual Process::Options options(const std::string& stderrFile = "") const = 0;
  // What goes before a command line to run it as the session's user (empty
  // when that is this test's own user).
  std::vector<std::string> runAs() const;
  // Starts argv as the session's user (o: normally from options()).
  Process run(const std::vector<std::string>& argv, const Process::Options& o) const;
  Process run(const std::vector<std::string>& argv) const { return run(argv, options()); }
  // Runs argv as the user to its end and returns what it printed, or nullopt
  // when it failed or did not end within the limit.
  std::optional<std::string> output(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds limit = 20s) const;

 protected:
  // The variables every session's programs get: PATH, the runtime folder, the
  // session bus, HOME and the XDG folders.
  Process::Options baseOptions(const std::string& stderrFile) const;
  // Starts the session bus in the runtime folder, as the user.
  void startBus();
  // Ends the session bus.
  void stopBus() { bus_.reset(); }

 private:
  TempDir dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  mutable unsigned outputs_ = 0;
  std::optional<SessionBus> bus_;
};

}  // namespace wv::test
