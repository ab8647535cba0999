/*
 * Starts programs for tests and ties their lifetime to objects. Process spawns a child in its own
 * group and remembers its exit status once reaped; the X server and the bus daemon are built on
 * it. Both start through startAndReadLine, which returns once the child has written a line to a
 * pipe, so their constructors finish with a server that is ready. Waiting elsewhere is polling
 * through waitFor.
 */
#include "tests/support/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace wv::test {

// The condition is tested before the clock, so a limit of 0 still tests it once; Process::running
// relies on that.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text, unsigned mode) {
  {
    // The inner scope closes the file before its mode is set. The chmod is needed because the
    // stream creates files under the umask and leaves an existing file's mode alone.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

double cpuSeconds(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');  // after the command name, which may hold anything
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Counting starts at 3 because the pid and the command name were cut off. Fields 14 and 15 are
  // in clock ticks: 250 and 50 at 100 ticks per second give 3.0.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::string buildPath(const std::string& rel) { return std::string(WV_BUILD_DIR) + "/" + rel; }

std::string sourcePath(const std::string& rel) { return std::string(WV_SOURCE_DIR) + "/" + rel; }

std::vector<std::string> appCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv{buildPath("app/wrenvale-app")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TempDir::TempDir() {
  // mkdtemp fills in the X's in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "wvtest-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Process::Process(const std::vector<std::string>& argv, const Options& opts) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removal comes first, so a name in both unset and env ends up set.
  for (const auto& u : opts.unset) env.erase(u);
  for (const auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // These arrays point into envStrings and argCopy, which must stay unchanged until the spawn.
  // Both end with a null pointer.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Appending keeps earlier output when a program is started again on the same log, and lets both
  // streams share one file.
  if (!opts.stdoutFile.empty())
    posix_spawn_file_actions_addopen(&fa, 1, opts.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!opts.stderrFile.empty())
    posix_spawn_file_actions_addopen(&fa, 2, opts.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in order, so relative log paths above are resolved before the folder changes.
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a kill reaches what it starts too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  // Without an empty mask the child would inherit the signals blocked in the calling thread.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  int rc = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

// The source is left with pid -1, so its destructor does not kill the child that moved.
Process::Process(Process&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}

Process::~Process() {
  // Once the child is reaped its pid may belong to another process, so nothing is killed then.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  waitFor(
      [&] {
        int st;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        // Exit code 3 gives 3, and death by SIGKILL (9) gives 137. The result is kept because a
        // child can be reaped only once.
        if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_.has_value();
      },
      limit);
  return status_;
}

bool Process::running() { return !wait(0ms).has_value(); }

void Process::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

namespace {
// Starts argv with an extra pipe the child writes one line into
// (Xvfb's -displayfd, dbus-daemon's --print-address); returns that line.
std::string startAndReadLine(std::optional<Process>& proc, std::vector<std::string> argv,
                             const std::string& fdArgPrefix, const Process::Options& options = {}) {
  int fds[2];
  // Close-on-exec keeps the read end out of the child; the duplicate made by F_DUPFD does not
  // carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The write end must survive exec: dup it above the standard three.
  int wr = ::fcntl(fds[1], F_DUPFD, 3);
  ::close(fds[1]);
  argv.push_back(fdArgPrefix + std::to_string(wr));
  proc.emplace(argv, options);
  ::close(wr);
  std::string line;
  char c;
  // The 15 s limit applies to each byte, not to the whole line. Since the parent's write end is
  // closed by now, a child that dies early gives end of file instead of a full wait.
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (line.empty()) throw std::runtime_error(argv[0] + " did not start");
  return line;
}
}  // namespace

Xvfb::Xvfb() {
  display_ =
      ":" +
      startAndReadLine(
          proc_, {"Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset", "-displayfd"}, "");
}

std::string openBusConfig(const std::string& type, const std::string& address, bool anyUser) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)" +
         type + R"(</type>
  <listen>)" +
         address + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
)" + (anyUser ? "    <allow user=\"*\"/>\n" : "") +
         R"(    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

SessionBus::SessionBus(Setup setup)
    : setup_(std::move(setup)),
      address_("unix:path=" + (setup_.socket.empty() ? dir_ / "bus" : setup_.socket)) {
  start();
}

void SessionBus::start() {
  std::vector<std::string> argv = setup_.runAs;
  // With --nofork the daemon stays the spawned process, so restart can signal it and wait for it.
  argv.insert(argv.end(), {"dbus-daemon", "--nofork", "--address=" + address_});
  if (setup_.openType.empty()) {
    argv.push_back("--session");
  } else {
    // Beside the socket, where the daemon's user can read it.
    const std::string config = address_.substr(std::string("unix:path=").size()) + ".conf";
    // The socket /run/x/bus, for example, gets /run/x/bus.conf, rewritten at each start.
    writeFile(config, openBusConfig(setup_.openType, address_, setup_.anyUser));
    argv.push_back("--config-file=" + config);
  }
  // The printed address only tells that the daemon listens.
  startAndReadLine(proc_, argv, "--print-address=", setup_.options);
}

void SessionBus::restart() {
  proc_->signal(SIGKILL);
  // The old daemon must be gone before its path is reused. SIGKILL gave it no chance to remove the
  // socket file, so that is done here.
  if (!proc_->wait(30s)) throw std::runtime_error("dbus-daemon did not end");
  ::unlink(address_.substr(std::string("unix:path=").size()).c_str());
  start();
}

}  // namespace wv::test
