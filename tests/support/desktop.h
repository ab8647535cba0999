// Test fixtures for running real programs: temporary folders, child
// processes, a private X server (Xvfb) and a private session bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wv::test {

using namespace std::chrono_literals;

// Polls `cond` every 10 ms until it holds or `limit` passes.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text, unsigned mode = 0644);

// User and system CPU time the process has used so far, in seconds; -1 when
// /proc cannot tell. Tests compare it across a wait to catch a busy loop.
double cpuSeconds(pid_t pid);

// The build and source trees the tests were built from, joined with rel.
std::string buildPath(const std::string& rel);
std::string sourcePath(const std::string& rel);
// The command line of the built wrenvale-app with these arguments.
std::vector<std::string> appCommand(const std::vector<std::string>& args);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A child process; killed (SIGKILL) and reaped when the object goes away.
class Process {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // set or replace
    std::vector<std::string> unset;          // remove from the environment
    std::string stdoutFile, stderrFile;      // empty: inherit
    std::string cwd;
  };
  Process(const std::vector<std::string>& argv, const Options& opts);
  Process(const std::vector<std::string>& argv) : Process(argv, Options{}) {}
  ~Process();
  Process(Process&& o) noexcept;
  Process(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status (or 128 + signal), or nullopt when it still runs at the limit.
  std::optional<int> wait(std::chrono::milliseconds limit = 10s);
  bool running();
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Xvfb on a display it picks itself (-displayfd).
class Xvfb {
 public:
  Xvfb();
  const std::string& display() const { return display_; }
  // SIGSTOP makes a hung server of it, SIGCONT wakes it.
  void signal(int sig) { proc_->signal(sig); }

 private:
  std::optional<Process> proc_;
  std::string display_;
};

// The configuration of a bus of `type` ("session", "system") at `address` on
// which any client owns any name and may eavesdrop, and, with `anyUser`,
// clients of every user may connect.
std::string openBusConfig(const std::string& type, const std::string& address, bool anyUser);

// A private dbus-daemon for the session bus, listening on a socket file of
// its own. The address names no server id, as a desktop's does, so that
// clients reach a daemon started again on it.
class SessionBus {
 public:
  // How the daemon starts, where it is not the plain session bus of this
  // test's user.
  struct Setup {
    std::vector<std::string> runAs;  // before its command line (setpriv to another user)
    std::string socket;              // where it listens; empty: a folder of its own
    // Empty: the standard session bus. Else a bus of this type ("session",
    // "system") on which any client owns any name and may eavesdrop, and
    // clients of every user may connect when `anyUser`.
    std::string openType;
    bool anyUser = false;
    Process::Options options;  // its environment and log
  };
  SessionBus() : SessionBus(Setup{}) {}
  explicit SessionBus(Setup setup);
  const std::string& address() const { return address_; }
  // Kills the daemon (as a crash would) and starts a new one on the same
  // address; every connection to the old one is gone.
  void restart();

 private:
  void start();

  TempDir dir_;
  Setup setup_;
  std::string address_;
  std::optional<Process> proc_;
};

}  // namespace wv::test
