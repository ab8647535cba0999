// The window module: one GTK window whose only child is the web view on the
// web app, and its bridge. Everything here but the *_async commands runs on
// the thread that called wv_run (see globals.h); the startup id that
// wv_set_startup_id_async sets has a lock of its own. The window's
// self-care lives beside it: supervision, wake, replacement and paste.
#include "app/shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "app/shell/globals.h"
#include "app/shell/handlers.h"
#include "app/shell/rules.h"
#include "common/gobj.h"

#define WV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using wv::shell::appOrigin;
using wv::shell::hasTray;
using wv::shell::lastInputUs;
using wv::shell::mainWindow;
using wv::shell::webView;

bool isAppUrl(const char* url) { return wv::shell::isAppUrl(appOrigin, url); }

void openExternal(const char* url) {
  if (!wv::shell::externalAllowed(url)) return;
  g_app_info_launch_default_for_uri(url, nullptr, nullptr);
}

// The activation token for the next showing; set from any thread.
std::mutex startupIdLock;
std::string startupId;

void takeStartupId() {
  std::string id;
  {
    std::lock_guard lock(startupIdLock);
    id = std::exchange(startupId, {});
  }
  if (!id.empty()) gtk_window_set_startup_id(GTK_WINDOW(mainWindow), id.c_str());
}

// Shows the window in front, maximised anew when it was hidden.
void bringForward() {
  if (!mainWindow) return;
  takeStartupId();
  if (!gtk_widget_get_visible(mainWindow)) gtk_window_maximize(GTK_WINDOW(mainWindow));
  gtk_widget_show_all(mainWindow);
  gtk_window_present(GTK_WINDOW(mainWindow));
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) noexcept {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  wv::GStr text(jsc_value_to_string(value));
  if (!g_str_has_prefix(text.get(), "open:")) return;
  const char* url = text.get() + 5;
  g_message("wrenvale-app: open %s", url);
  openExternal(url);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return FALSE;
  bool linkClicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  if (wv::shell::decideNavigation(appOrigin, uri, linkClicked, gesture) == wv::shell::Navigation::kProceed)
    return FALSE;
  openExternal(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer) noexcept {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (isAppUrl(uri))
    webkit_web_view_load_uri(view, uri);
  else
    openExternal(uri);
  return nullptr;
}

gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) noexcept {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && isAppUrl(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean onDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer) noexcept {
  if (!hasTray) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

void onDestroy(GtkWidget*, gpointer) noexcept { gtk_main_quit(); }

void installBridge(const char* origin, const char* hubVersion, int lbPort, const char* lbHash,
                   const char* deviceId) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(webView);
  std::string source = wv::shell::bridgeScript(origin, hubVersion, lbPort, lbHash, deviceId);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::wrenvaleDesktop", G_CALLBACK(onScriptMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "wrenvaleDesktop");
}

gboolean navigateIdle(gpointer data) noexcept {
  wv::GStr url(static_cast<char*>(data));
  if (webView && isAppUrl(url.get())) webkit_web_view_load_uri(webView, url.get());
  bringForward();
  return G_SOURCE_REMOVE;
}

gboolean presentIdle(gpointer) noexcept {
  lastInputUs = g_get_monotonic_time();
  bringForward();
  return G_SOURCE_REMOVE;
}

gboolean quitIdle(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

WV_EXPORT void wv_run(const char* loadUrl, const char* origin, const char* dataDir, const char* cacheDir,
                      const char* hubVersion, int lbPort, const char* lbHash, int tray, int startHidden,
                      const char* deviceId) {
  g_set_prgname("com.wrenvale.Desktop");
  gtk_init(nullptr, nullptr);
  appOrigin = g_strdup(origin);
  hasTray = tray;

  wv::GObj<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", dataDir, "base-cache-directory", cacheDir, nullptr));
  wv::GObj<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_spell_checking_enabled(context.get(), TRUE);

  webView = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
  WebKitSettings* settings = webkit_web_view_get_settings(webView);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);

  mainWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(mainWindow), "Wrenvale");
  gtk_window_set_default_size(GTK_WINDOW(mainWindow), 1200, 800);
  gtk_window_set_icon_name(GTK_WINDOW(mainWindow), "wrenvale");
  gtk_container_add(GTK_CONTAINER(mainWindow), GTK_WIDGET(webView));

  g_signal_connect(webView, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect(webView, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(webView, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
  g_signal_connect(webView, "web-process-terminated", G_CALLBACK(wv::shell::onWebProcessTerminated), nullptr);
  g_signal_connect(mainWindow, "delete-event", G_CALLBACK(onDeleteEvent), nullptr);
  g_signal_connect(mainWindow, "key-press-event", G_CALLBACK(wv::shell::onKeyPress), nullptr);
  g_signal_connect(mainWindow, "destroy", G_CALLBACK(onDestroy), nullptr);

  gtk_widget_add_events(GTK_WIDGET(webView), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                 GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK | GDK_TOUCH_MASK);
  g_signal_connect(webView, "event", G_CALLBACK(wv::shell::onUserInput), nullptr);
  g_signal_connect(mainWindow, "event", G_CALLBACK(wv::shell::onUserInput), nullptr);

  lastInputUs = g_get_monotonic_time();
  installBridge(origin, hubVersion, lbPort, lbHash, deviceId);
  webkit_web_view_load_uri(webView, loadUrl);

  wv::shell::lastTickRealUs = g_get_real_time();
  wv::shell::lastTickMonoUs = g_get_monotonic_time();
  wv::shell::fakeWakeAtUs = wv::shell::fakeWakeFromEnv(wv::shell::lastTickMonoUs);
  g_timeout_add_seconds(5, wv::shell::onTick, nullptr);

  gtk_window_maximize(GTK_WINDOW(mainWindow));
  if (startHidden) {
    gtk_widget_realize(mainWindow);
  } else {
    takeStartupId();
    gtk_widget_show_all(mainWindow);
  }
  gtk_main();
}

WV_EXPORT void wv_navigate_async(const char* url) { g_idle_add(navigateIdle, g_strdup(url)); }

WV_EXPORT void wv_present_async(void) { g_idle_add(presentIdle, nullptr); }

WV_EXPORT void wv_quit_async(void) { g_idle_add(quitIdle, nullptr); }

WV_EXPORT void wv_set_startup_id_async(const char* id) {
  std::lock_guard lock(startupIdLock);
  startupId = id ? id : "";
}
