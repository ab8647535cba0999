#include "app/activation/token.h"

#include <stdlib.h>

#include "common/envfile.h"

namespace wv::app {
namespace {

// Wayland's activation token; X11's startup notification id, where GLib
// also puts a Wayland token when it starts a program.
constexpr const char* kActivationTokenVar = "XDG_ACTIVATION_TOKEN";
constexpr const char* kStartupIdVar = "DESKTOP_STARTUP_ID";

}  // namespace

bool activationTokenOK(std::string_view token) {
  if (token.empty()) return false;
  for (unsigned char c : token)
    if (c <= ' ' || c > '~') return false;
  return true;
}

std::string activationToken() {
  for (auto name : {kActivationTokenVar, kStartupIdVar}) {
    std::string token = getEnv(name);
    if (activationTokenOK(token)) return token;
  }
  return {};
}

std::string takeActivationToken() {
  std::string token = activationToken();
  ::unsetenv(kActivationTokenVar);
  ::unsetenv(kStartupIdVar);
  return token;
}

}  // namespace wv::app
