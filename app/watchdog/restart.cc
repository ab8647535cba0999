/*
 * Asks for a hub restart by leaving a small file under the helper directory, and gives the
 * notifier the notice whose Help action opens the local page; the two share no state.
 */
#include "app/watchdog/restart.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "app/watchdog/help.h"
#include "common/envfile.h"
#include "common/fd.h"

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
  // The old request goes first, since O_EXCL refuses an existing name; unlink's result can be
  // ignored because a file still there makes the open fail.
  const std::string path = restartRequestPath();
  ::unlink(path.c_str());
  // Created exclusively and never through a link: whoever can write to the
  // update directory cannot plant a link there that makes us write elsewhere.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return failErrno("open " + path, errno);
  if (auto w = writeAll(fd.get(), kRestartContent, Clock::now() + kLocalFileWriteLimit, "write " + path); !w)
    return w;
  // A write error may show only at close, so the request counts as made only once that succeeds.
  return closeChecked(std::move(fd), "close " + path);
}

void tellHubDown(Notifier& notifier) {
  notifier.show({.title = std::string(kHubDownTitle),
                 .body = std::string(kHubDownBody),
                 .icon = "wrenvale",
                 .urgency = Urgency::kCritical,
                 .actions = {{.key = "help",
                              .label = "Help",
                              .run = [](const std::string& token) { showHubHelp(token); }}},
                 .fallbackBody = std::string(kHubDownFallbackBody)});
}

}  // namespace wv::app
