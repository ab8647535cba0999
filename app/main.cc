// wrenvale-app: one window on the web app per user. A second start only hands
// its request to the running instance and ends, so this program links little
// more than libc and GLib; the instance itself is a module it loads only when
// no other instance answers.
#include <string>

#include "app/instance/deeplink.h"
#include "app/instance/instance.h"
#include "app/instance/module.h"
#include "common/log.h"

int main(int argc, char** argv) {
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
