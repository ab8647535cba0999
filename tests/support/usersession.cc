/*
 * Chooses the user a test session runs as, makes the session's private folders and starts programs
 * as that user. The constructor settles the ids first, since the folders are then handed over to
 * them. A derived class builds its options() on baseOptions(), and startBus() and output() call
 * options() in turn, so they work once the derived part exists. Command lines pass through run(),
 * which puts the user switch from runAs() in front.
 */
#include "tests/support/usersession.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace wv::test {

UserSession::UserSession(User user) {
  if (user == User::kNobodyUnderRoot && ::getuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) throw std::runtime_error("no user nobody");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  } else {
    uid_ = ::getuid();
    gid_ = ::getgid();
  }
  makeUserDir(dir_.path());
  for (auto d : {"home", "run", "config", "data", "cache"}) makeUserDir(dir_ / d);
}

// Handing a folder to the caller's own ids needs no privilege, so the same code serves both kinds
// of user.
void UserSession::makeUserDir(const std::string& dir) const {
  std::filesystem::create_directories(dir);
  if (::chown(dir.c_str(), uid_, gid_) != 0 || ::chmod(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot hand " + dir + " to the session's user");
}

Process::Options UserSession::baseOptions(const std::string& stderrFile) const {
  Process::Options o;
  // The system's programs: the user cannot enter folders of the test's own
  // user that its PATH may name.
  o.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
           {"XDG_RUNTIME_DIR", runtimeDir()},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir() + "/bus"},
           {"HOME", home()},
           {"XDG_CONFIG_HOME", dir_ / "config"},
           {"XDG_DATA_HOME", dir_ / "data"},
           {"XDG_CACHE_HOME", dir_ / "cache"}};
  o.stderrFile = stderrFile;
  return o;
}

void UserSession::startBus() {
  bus_.emplace(SessionBus::Setup{.runAs = runAs(),
                                 .socket = runtimeDir() + "/bus",
                                 .openType = "",
                                 .anyUser = false,
                                 .options = options(path("bus.log"))});
}

std::vector<std::string> UserSession::runAs() const {
  // With no switch needed, run() starts argv unchanged and setpriv need not be installed.
  if (uid_ == ::getuid()) return {};
  // The closing "--" ends setpriv's own options, so what follows is taken as the program and its
  // arguments.
  return {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups",
          "--"};
}

Process UserSession::run(const std::vector<std::string>& argv, const Process::Options& o) const {
  std::vector<std::string> full = runAs();
  full.insert(full.end(), argv.begin(), argv.end());
  return Process(full, o);
}

std::optional<std::string> UserSession::output(const std::vector<std::string>& argv,
                                               std::chrono::milliseconds limit) const {
  auto o = options(path("output.err"));
  // The counter gives each call a stdout file of its own; it is mutable because output() is const.
  o.stdoutFile = path("output-" + std::to_string(outputs_++));
  Process p = run(argv, o);
  auto status = p.wait(limit);
  std::string text = readFile(o.stdoutFile);
  ::unlink(o.stdoutFile.c_str());
  // A wait that ran out holds no status, which also compares unequal to 0, so a timeout and a
  // failed exit both give nullopt.
  if (status != 0) return std::nullopt;
  return text;
}

}  // namespace wv::test
