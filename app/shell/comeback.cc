#include "app/shell/comeback.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <memory>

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
  std::vector<std::string> argWords, envWords;
  std::vector<char*> argv, envp;
  long utcOffset = 0;
  sigset_t startMask{};
  struct sigaction previous[NSIG] {};
};

namespace {

// The armed preparation. A signal handler has no other way to its data; the
// Comeback that armed it owns it and clears this before letting it go.
std::atomic<const Comeback::Prepared*> armed{nullptr};

void onFatalSignal(int sig, siginfo_t*, void*) noexcept {
  const Comeback::Prepared* p = armed.exchange(nullptr);
  if (p) {
    if (p->comeBack && !p->argv.empty() && p->argv[0]) {
      logLineFromSignal("wrenvale-app: ", p->utcOffset, kComingBack);
      ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
      ::sigprocmask(SIG_SETMASK, &p->startMask, nullptr);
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
  ::raise(sig);
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& env, const std::string& name,
                                         const std::string& value) {
  std::vector<std::string> out;
  const std::string key = name + "=";
  for (const auto& e : env)
    if (!e.starts_with(key)) out.push_back(e);
  out.push_back(key + value);
  return out;
}

Comeback::Comeback(bool comeBack, const std::string& returnedValue)
    : prepared_(std::make_unique<Prepared>()) {
  Prepared& p = *prepared_;
  p.comeBack = comeBack;
  p.argWords = commandWords(readCmdline());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  p.envWords = environmentWith(env, kReturnedVariable, returnedValue);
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
  const Prepared* p = prepared_.get();
  armed.compare_exchange_strong(p, nullptr);
  for (int sig : kFatalSignals) ::sigaction(sig, &prepared_->previous[sig], nullptr);
}

}  // namespace wv::shell
