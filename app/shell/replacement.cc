// When a new version of the program is installed while it runs, the process
// goes on with the old, deleted file. The tick notices that and starts the
// new file in this process (same pid) when the window is hidden, unused for a
// while, or right after a wake.
#include "app/shell/replacement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/shell/cloexec.h"
#include "app/shell/window.h"
#include "common/fd.h"
#include "common/log.h"
#include "common/proc.h"

namespace wv::shell {

bool countsAsUse(GdkEventType type) {
  switch (type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
      return true;
    default:
      return false;
  }
}

bool exeLinkReplaced(std::string_view target) { return target.find(" (deleted)") != std::string_view::npos; }

int64_t idleLimitUs(const char* testIdleSeconds) {
  return testIdleSeconds ? leadingNumber(testIdleSeconds) * kSecondUs : kIdleBeforeReplaceUs;
}

const char* replacementReason(bool visible, int64_t idleUs, int64_t idleLimitUs) {
  if (!visible) return "the window is hidden";
  if (idleUs >= idleLimitUs) return "the window has not been used for a while";
  return nullptr;
}

std::vector<std::string> commandWords(std::string_view cmdline, std::size_t maxWords) {
  std::vector<std::string> words;
  while (!cmdline.empty() && words.size() < maxWords) {
    const auto end = cmdline.find('\0');
    words.emplace_back(cmdline.substr(0, end));
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  return words;
}

std::vector<std::string> newProgramArgs(std::vector<std::string> words, bool visible, bool hasTray) {
  if (words.empty() || words[0].empty()) return {};
  if (!visible && hasTray) words = {words[0], "--background"};
  return words;
}

namespace {
constexpr std::size_t kCmdlineMax = 4095;
}  // namespace

std::string readCmdline() {
  UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string bytes(kCmdlineMax, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  bytes.resize(got);
  return bytes;
}

// Reaped while it can: once the image is replaced nobody would.
void endWebKitChildren() {
  auto children = childrenNamed("/proc", ::getpid(), "WebKit");
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children)
    for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) g_usleep(10'000);
}

bool programFileReplaced() {
  char target[4128];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  return n > 0 && exeLinkReplaced(std::string_view(target, std::size_t(n)));
}

void Replacement::noteUse() { lastUseUs_ = g_get_monotonic_time(); }

void Replacement::check() {
  if (started_ || !programFileReplaced()) return;
  const char* reason = replacementReason(window_.visible(), g_get_monotonic_time() - lastUseUs_,
                                         idleLimitUs(g_getenv("WV_TEST_RESTART_IDLE_S")));
  if (reason) replaceNow(reason);
}

void Replacement::replaceNow(const char* reason) {
  if (started_) return;
  started_ = true;  // one attempt per run, whatever happens next
  const auto args = newProgramArgs(commandWords(readCmdline()), window_.visible(), window_.hasTray());
  if (args.empty()) return;
  std::vector<char*> argv;
  for (const auto& word : args) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  logLine(std::string("the program was updated (") + reason + "): starting the new one in its place");
  endWebKitChildren();
  // The new program starts clean: no descriptor of this one (sockets,
  // connections other threads hold open) may pass into it.
  markCloseOnExecFrom(3);
  ::execvp(argv[0], argv.data());
  const int err = errno;
  logLine(std::string("could not start the new program (") + std::strerror(err) +
          "): carrying on with this one");
}

}  // namespace wv::shell
