// The window module: one GTK window whose only child is the web view on the
// web app. Everything here but the three *_async commands runs on the thread
// that called wv_run, so the globals below need no locks.
#include "app/shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "app/shell/rules.h"
#include "common/gobj.h"

#define WV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

char* app_origin = nullptr;
WebKitWebView* web_view = nullptr;
GtkWidget* main_window = nullptr;
int has_tray = 0;
gint64 last_input_us = 0;

bool is_app_url(const char* url) { return wv::shell::isAppUrl(app_origin, url); }

void open_external(const char* url) {
  if (!wv::shell::externalAllowed(url)) return;
  g_app_info_launch_default_for_uri(url, nullptr, nullptr);
}

// Shows the window in front, maximised anew when it was hidden.
void bring_forward() {
  if (!main_window) return;
  if (!gtk_widget_get_visible(main_window)) gtk_window_maximize(GTK_WINDOW(main_window));
  gtk_widget_show_all(main_window);
  gtk_window_present(GTK_WINDOW(main_window));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) noexcept {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  wv::GStr text(jsc_value_to_string(value));
  if (!g_str_has_prefix(text.get(), "open:")) return;
  const char* url = text.get() + 5;
  g_message("wrenvale-app: open %s", url);
  open_external(url);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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
  if (wv::shell::decideNavigation(app_origin, uri, linkClicked, gesture) == wv::shell::Navigation::Proceed)
    return FALSE;
  open_external(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) noexcept {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (is_app_url(uri))
    webkit_web_view_load_uri(view, uri);
  else
    open_external(uri);
  return nullptr;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) noexcept {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && is_app_url(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) noexcept {
  if (!has_tray) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) noexcept { gtk_main_quit(); }

void install_bridge(const char* origin, const char* hub_version, int lb_port, const char* lb_hash,
                    const char* device_id) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_view);
  std::string source = wv::shell::bridgeScript(origin, hub_version, lb_port, lb_hash, device_id);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::wrenvaleDesktop", G_CALLBACK(on_script_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "wrenvaleDesktop");
}

gboolean navigate_idle(gpointer data) noexcept {
  wv::GStr url(static_cast<char*>(data));
  if (web_view && is_app_url(url.get())) webkit_web_view_load_uri(web_view, url.get());
  bring_forward();
  return G_SOURCE_REMOVE;
}

gboolean present_idle(gpointer) noexcept {
  last_input_us = g_get_monotonic_time();
  bring_forward();
  return G_SOURCE_REMOVE;
}

gboolean quit_idle(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

WV_EXPORT void wv_run(const char* load_url, const char* origin, const char* data_dir, const char* cache_dir,
                      const char* hub_version, int lb_port, const char* lb_hash, int tray, int start_hidden,
                      const char* device_id) {
  g_set_prgname("com.wrenvale.Desktop");
  gtk_init(nullptr, nullptr);
  app_origin = g_strdup(origin);
  has_tray = tray;

  wv::GObj<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
  wv::GObj<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_spell_checking_enabled(context.get(), TRUE);

  web_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get()));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);

  main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(main_window), "Wrenvale");
  gtk_window_set_default_size(GTK_WINDOW(main_window), 1200, 800);
  gtk_window_set_icon_name(GTK_WINDOW(main_window), "wrenvale");
  gtk_container_add(GTK_CONTAINER(main_window), GTK_WIDGET(web_view));

  g_signal_connect(web_view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(web_view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(main_window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(main_window, "destroy", G_CALLBACK(on_destroy), nullptr);

  last_input_us = g_get_monotonic_time();
  install_bridge(origin, hub_version, lb_port, lb_hash, device_id);
  webkit_web_view_load_uri(web_view, load_url);

  gtk_window_maximize(GTK_WINDOW(main_window));
  if (start_hidden)
    gtk_widget_realize(main_window);
  else
    gtk_widget_show_all(main_window);
  gtk_main();
}

WV_EXPORT void wv_navigate_async(const char* url) { g_idle_add(navigate_idle, g_strdup(url)); }

WV_EXPORT void wv_present_async(void) { g_idle_add(present_idle, nullptr); }

WV_EXPORT void wv_quit_async(void) { g_idle_add(quit_idle, nullptr); }
