// The stand-in desktop's bus peers as a program, for runs of the real
// binaries that outlive a test (the soak benchmark):
//   desktoppeers BUS_ADDRESS
// owns the tray's StatusNotifierWatcher, the desktop portal and the
// notification service on the bus at BUS_ADDRESS, prints "ready", then
// answers one command per line on standard input:
//   press | release      the portal's "talk" shortcut activated or deactivated
//   count WHAT           prints how many of WHAT it saw: a portal method
//                        ("BindShortcuts", ...), "Notify" or "Register"
//                        (tray items registered)
//   item                 prints the last tray item's bus name ("-" for none)
// and ends at the end of its input.
#include <iostream>
#include <string>

#include "tests/fakes/notifications.h"
#include "tests/fakes/portal.h"
#include "tests/support/buspeer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: desktoppeers BUS_ADDRESS\n";
    return 2;
  }
  wv::test::FakeWatcher watcher(argv[1]);
  wv::test::FakePortal portal(argv[1]);
  wv::test::FakeNotifications notices(argv[1], {"actions"});
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "press" || line == "release") {
      portal.emitShortcut(line == "press", "talk");
      std::cout << "ok" << std::endl;
    } else if (line == "count Notify") {
      std::cout << notices.calls().size() << std::endl;
    } else if (line == "count Register") {
      std::cout << watcher.registrations().size() << std::endl;
    } else if (line.starts_with("count ")) {
      std::cout << portal.calls(line.substr(6)).size() << std::endl;
    } else if (line == "item") {
      auto items = watcher.registrations();
      std::cout << (items.empty() ? "-" : items.back()) << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
