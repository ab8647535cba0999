#include "app/shell/comeback.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <memory>

#include "app/shell/cloexec.h"
#include "app/shell/replacement.h"
#include "app/shell/startguard.h"
#include "common/log.h"

extern char** environ;

namespace wv::shell {

namespace {

constexpr int kFatalSignals[] = {SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr const char* kComingBack =
    "the window ended while its page was loading: starting it again without the GPU";
constexpr const char* kStayingEnded =
    "the window ended while its page was loading without the GPU too: not starting it again";

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

struct Comeback::Prepared {
  bool comeBack = false;
  std::string file;
  std::string recordPath, recordTemp, recordText;
  std::vector<std::string> argWords, envWords;
  std::vector<char*> argv, envp;
  long utcOffset = 0;
  sigset_t startMask{};
  struct sigaction previous[NSIG] {};
};

namespace {

// The armed preparation. A signal handler has no other way to its data.
// Whoever takes it out of here owns it from then on: the handler, which
// never gives it back, or the Comeback, which frees it only when it took it
// back itself, so a handler entered on another thread never reads freed data.
std::atomic<Comeback::Prepared*> armed{nullptr};

// The thread in the handler now, or 0. Fatal signals may reach several
// threads at once (a crash in WebKit's threads, a signal sent to each): the
// first one in comes back or ends the program, and the others wait for it,
// so that none restores the default action under it and kills the process
// while it starts again.
std::atomic<pid_t> handling{0};

// Replaces the record file in one step, with calls safe in a signal handler.
void writeRecordFromSignal(const Comeback::Prepared& p) noexcept {
  const int fd = ::open(p.recordTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool whole = ::write(fd, p.recordText.data(), p.recordText.size()) == ssize_t(p.recordText.size());
  ::close(fd);
  if (!whole || ::rename(p.recordTemp.c_str(), p.recordPath.c_str()) != 0) ::unlink(p.recordTemp.c_str());
}

void onFatalSignal(int sig, siginfo_t*, void*) noexcept {
  const pid_t self = ::gettid();
  // The same thread again (a fault inside this handler) goes on at once.
  for (pid_t owner = 0; !handling.compare_exchange_strong(owner, self) && owner != self; owner = 0) {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  const Comeback::Prepared* p = armed.exchange(nullptr);
  if (p) {
    // Written first: should the program not come back, the next start
    // still knows how this one ended.
    if (p->comeBack) writeRecordFromSignal(*p);
    if (p->comeBack && !p->argv.empty() && p->argv[0]) {
      logLineFromSignal("wrenvale-app: ", p->utcOffset, kComingBack);
      markCloseOnExecFrom(3);
      ::sigprocmask(SIG_SETMASK, &p->startMask, nullptr);
      ::execve(p->file.c_str(), p->argv.data(), p->envp.data());
      ::execve("/proc/self/exe", p->argv.data(), p->envp.data());
    } else {
      logLineFromSignal("wrenvale-app: ", p->utcOffset, kStayingEnded);
    }
    // The action the signal had before, then the signal again: the program
    // ends as it would have.
    ::sigaction(sig, &p->previous[sig], nullptr);
  } else {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  handling.store(0);
  ::raise(sig);
}

}  // namespace

std::string comebackFile(const std::string& exeTarget) {
  if (exeTarget.empty() || exeTarget[0] != '/' || exeLinkReplaced(exeTarget)) return "/proc/self/exe";
  return exeTarget;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& env, const std::string& name,
                                         const std::string& value) {
  std::vector<std::string> out;
  const std::string key = name + "=";
  for (const auto& e : env)
    if (!e.starts_with(key)) out.push_back(e);
  out.push_back(key + value);
  return out;
}

Comeback::Comeback(bool comeBack, const std::string& program, const std::string& recordPath)
    : prepared_(std::make_unique<Prepared>()) {
  Prepared& p = *prepared_;
  p.comeBack = comeBack;
  p.recordPath = recordPath;
  p.recordTemp = recordPath + ".new";
  p.recordText = formatStartRecord({StartRecord::Kind::kStarted, program});
  char target[4096];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  p.file = comebackFile(n > 0 ? std::string(target, std::size_t(n)) : std::string());
  p.argWords = commandWords(readCmdline());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  p.envWords = environmentWith(env, kReturnedVariable, program);
  p.argv = pointers(p.argWords);
  p.envp = pointers(p.envWords);
  p.utcOffset = localUtcOffset();
  ::pthread_sigmask(SIG_SETMASK, nullptr, &p.startMask);

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  // No deferring: the action restored in the handler takes the raised signal
  // at once.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &action, &p.previous[sig]);
  [[maybe_unused]] const Prepared* before = armed.exchange(&p);
  assert(!before);
}

Comeback::~Comeback() {
  for (int sig : kFatalSignals) ::sigaction(sig, &prepared_->previous[sig], nullptr);
  Prepared* mine = prepared_.get();
  // A handler on another thread took it first: it is the handler's now, for
  // as long as the program lasts.
  if (!armed.compare_exchange_strong(mine, nullptr)) (void)prepared_.release();
}

}  // namespace wv::shell
