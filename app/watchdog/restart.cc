#include "app/watchdog/restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "app/watchdog/file.h"
#include "app/watchdog/help.h"
#include "common/child.h"
#include "common/envfile.h"
#include "common/fd.h"

namespace wv::app {
namespace {

constexpr std::string_view kRestartContent = "restart\n";

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

std::string helperDir() {
  std::string dir = getEnv("WRENVALE_HELPER_DIR");
  return dir.empty() ? "/var/lib/wrenvale" : dir;
}

std::string restartRequestPath() { return joinPath(joinPath(helperDir(), "update"), "restart-hub"); }

Result<void> requestHubRestart() {
  const std::string path = restartRequestPath();
  ::unlink(path.c_str());
  // Created exclusively and never through a link: whoever can write to the
  // update directory cannot plant a link there that makes us write elsewhere.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return failErrno("open " + path, errno);
  return writeAndClose(std::move(fd), kRestartContent, path);
}

void tellHubDown() {
  auto chosen = runChild({"notify-send", "-u", "critical", "-i", "wrenvale", "-A", "help=Help", "--wait",
                          std::string(kHubDownTitle), std::string(kHubDownBody)},
                         kNotificationLimit);
  // Not started, or refused the action form (an older notify-send): the plain
  // form, which sends the user to the tray menu instead. A notification that
  // merely outlived the limit is left as it is.
  if (!chosen || (!chosen->timedOut && chosen->exitStatus != 0)) {
    (void)runChild(
        {"notify-send", "-u", "critical", std::string(kHubDownTitle), std::string(kHubDownFallbackBody)},
        kNotificationLimit);
    return;
  }
  if (trimSpace(chosen->output) == "help") showHubHelp();
}

}  // namespace wv::app
