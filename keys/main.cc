// wrenvale-keys: holds the push-to-talk key for the desktop session and tells
// the hub about every press and release, and hands sign-in codes from the
// clipboard to the hub while it waits for one. No arguments; runs until
// SIGTERM, SIGINT or SIGHUP, and then lets go of the key before it ends.
// Only --help, --version and --remove-gnome-shortcut are answered; any other
// argument is ignored.
#include <cstdio>
#include <stop_token>
#include <string_view>
#include <thread>

#include "common/channel.h"
#include "common/envfile.h"
#include "common/infooption.h"
#include "common/log.h"
#include "keys/codewatcher.h"
#include "keys/gnomebinding.h"
#include "keys/hub.h"
#include "keys/mainloop.h"
#include "keys/session.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: wrenvale-keys\n"
    "Holds the push-to-talk key chosen in the Wrenvale web app as a global\n"
    "shortcut and tells the Wrenvale hub about every press and release; picks up\n"
    "sign-in codes from the clipboard while the hub waits for one. Runs until\n"
    "SIGTERM, SIGINT or SIGHUP.\n"
    "\n"
    "  --help                   show this help and end\n"
    "  --version                show the version and end\n"
    "  --remove-gnome-shortcut  take the key's GNOME custom shortcut away (left\n"
    "                           behind if the program did not end normally)\n"
    "\n"
    "See wrenvale-keys(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else happens: no hub, no display, no key.
  if (auto info = wv::infoOption(argc > 1 ? argv[1] : "", "wrenvale-keys", WV_VERSION, kUsage)) {
    std::fputs(info->c_str(), stdout);
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--remove-gnome-shortcut") {
    // Only our own entry goes; the person's other shortcuts stay as they are.
    if (auto gone = wv::keys::unbindCustomKey(); !gone) {
      std::fprintf(stderr, "wrenvale-keys: %s\n", gone.error().message.c_str());
      return 1;
    }
    return 0;
  }
  wv::setLogPrefix("wrenvale-keys: ");
  wv::Channel<bool> events(8);
  // Stopped and joined as main returns, whatever exchange or read it is in.
  std::jthread codeWatcher = wv::keys::startCodeWatcher();
  // The stop signals request it: every wait on the hub, the X server or the
  // portal ends at once, and the key events stop going out one by one.
  std::stop_source stop;
  wv::keys::KeyEventTask keyEvents(events, stop.get_token());
  const bool wayland =
      wv::keys::waylandSession(wv::getEnv("WAYLAND_DISPLAY"), wv::getEnv("XDG_SESSION_TYPE"));
  wv::keys::MainLoop loop(wv::keys::liveWorld(events, wayland), {}, stop);
  loop.run();
  stop.request_stop();  // requested by the signal already; made sure of here
  // The back end puts a held key's "up" on the queue as it closes; the hub
  // then hears that the key is up, briefly, and the task ends.
  loop.close();
  keyEvents.finish();
  return 0;
}
