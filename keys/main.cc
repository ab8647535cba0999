// wrenvale-keys: holds the push-to-talk key for the desktop session and tells
// the hub about every press and release, and hands sign-in codes from the
// clipboard to the hub while it waits for one. No arguments; never ends by itself.
#include "common/channel.h"
#include "common/envfile.h"
#include "common/log.h"
#include "keys/codewatcher.h"
#include "keys/hub.h"
#include "keys/mainloop.h"
#include "keys/session.h"

int main() {
  wv::setLogPrefix("wrenvale-keys: ");
  // Lives as long as the process: the back end and the key event task use it.
  static wv::Channel<bool> events(8);
  wv::keys::startCodeWatcher().detach();
  wv::keys::startKeyEventTask(events).detach();
  const bool wayland =
      wv::keys::waylandSession(wv::getEnv("WAYLAND_DISPLAY"), wv::getEnv("XDG_SESSION_TYPE"));
  wv::keys::MainLoop(wv::keys::liveWorld(events, wayland)).run();
}
