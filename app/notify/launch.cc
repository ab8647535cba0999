#include "app/notify/launch.h"

#include <gio/gio.h>

#include "app/activation/token.h"
#include "common/gobj.h"

namespace wv::app {
namespace {

constexpr const char* kActivationTokenVar = "XDG_ACTIVATION_TOKEN";
constexpr const char* kStartupIdVar = "DESKTOP_STARTUP_ID";

}  // namespace

Result<void> openWithToken(const std::string& uri, const std::string& token) {
  GObj<GAppLaunchContext> context(g_app_launch_context_new());
  // A plain context makes no startup id of its own, so these stay as set;
  // without a token none is passed on, not even one this process was given.
  if (activationTokenOK(token)) {
    g_app_launch_context_setenv(context.get(), kActivationTokenVar, token.c_str());
    g_app_launch_context_setenv(context.get(), kStartupIdVar, token.c_str());
  } else {
    g_app_launch_context_unsetenv(context.get(), kActivationTokenVar);
    g_app_launch_context_unsetenv(context.get(), kStartupIdVar);
  }
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw)) {
    GErr error(raw);
    return fail(error->message);
  }
  return {};
}

}  // namespace wv::app
