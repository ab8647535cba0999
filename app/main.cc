// wrenvale-app: one window on the web app per user. A second start only hands
// its request to the running instance and ends, so this program links little
// more than libc and GLib; the instance itself is a module it loads only when
// no other instance answers.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/instance/deeplink.h"
#include "app/instance/handoff.h"
#include "app/instance/module.h"
#include "common/infooption.h"
#include "common/log.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: wrenvale-app [--background | wrenvale://open?to=PLACE]\n"
    "Shows the Wrenvale web app in a window of its own, one per user: a second\n"
    "start brings the running window forward, or opens PLACE in it.\n"
    "\n"
    "  --background  start hidden in the tray; end at once when this computer is\n"
    "                not linked or the desktop has no tray\n"
    "  --help        show this help and end\n"
    "  --version     show the version and end\n"
    "\n"
    "See wrenvale-app(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else happens: no socket, no display, no hub.
  if (auto info = wv::infoOption(argc > 1 ? argv[1] : "", "wrenvale-app", WV_VERSION, kUsage)) {
    std::fputs(info->c_str(), stdout);
    return 0;
  }
  wv::setLogPrefix("wrenvale-app: ");
  const wv::app::SocketPath sock = wv::app::socketPath();
  const std::string deepPath = argc > 1 ? wv::app::deepLinkPath(argv[1]).value_or("") : "";

  // Another instance runs: hand it the request, with the desktop's activation
  // token so that it may bring its window forward, and end.
  if (wv::app::handOff(sock, deepPath, wv::app::activationToken())) return 0;

  auto module = wv::app::loadModule(wv::app::kInstanceModuleName);
  using InstanceMain = int (*)(int, char**);
  auto instanceMain = module ? wv::app::moduleSymbol<InstanceMain>(*module, "wv_instance_main") : nullptr;
  if (!instanceMain) {
    wv::logLine("instance module: " +
                (module ? std::string(wv::app::kInstanceModuleName) + " lacks wv_instance_main"
                        : module.error().message));
    return 1;
  }
  return instanceMain(argc, argv);
}
