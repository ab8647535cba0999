// wrenvale-keys-press: the command of the GNOME custom shortcut that holds
// the push-to-talk key. The desktop runs it at the press and at every
// auto-repeat; it tells the running wrenvale-keys and ends at once. No GLib,
// no hub: it has to start and end within a few milliseconds.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keys/shortcutsocket.h"

int main() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) {
    std::fputs("wrenvale-keys-press: XDG_RUNTIME_DIR is not set\n", stderr);
    return 1;
  }
  std::string path = wv::keys::shortcutSocketPath(runtime);
  if (!wv::keys::sendActivation(path)) {
    std::fprintf(stderr, "wrenvale-keys-press: %s: %s (is wrenvale-keys running?)\n", path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
