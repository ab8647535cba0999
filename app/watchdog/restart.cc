#include "app/watchdog/restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "app/watchdog/help.h"
#include "common/child.h"
#include "common/envfile.h"
#include "common/fd.h"
#include "common/text.h"

namespace wv::app {
namespace {

constexpr std::string_view kRestartContent = "restart\n";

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
  if (auto w = writeAll(fd.get(), kRestartContent, Clock::now() + kLocalFileWriteLimit, "write " + path); !w)
    return w;
  return closeChecked(std::move(fd), "close " + path);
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
