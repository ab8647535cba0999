// The window, its web view and the bridge, and the handlers that connect the
// toolkit's signals to the rules and to the window's self-care.
#include "app/shell/window.h"

#include <utility>

#include "app/icon/icon.h"
#include "app/shell/paste.h"
#include "app/shell/rules.h"
#include "app/shell/spelling.h"
#include "common/gobj.h"

namespace wv::shell {

void StartupId::set(std::string id) {
  std::lock_guard lock(lock_);
  id_ = std::move(id);
}

std::string StartupId::take() {
  std::lock_guard lock(lock_);
  return std::exchange(id_, {});
}

namespace {

constexpr const char* kBridgeChannel = "wrenvaleDesktop";
// The script world that alone holds the channel: page scripts (of any frame)
// cannot see it, and its relay runs only in top-frame app documents.
constexpr const char* kBridgeWorld = "wrenvale-bridge";
constexpr int kSmallIconSize = 48;

Window& owner(gpointer data) { return *static_cast<Window*>(data); }

// The window's icon, for X11 taskbars and switchers (Wayland shells take it
// from the desktop entry). From the pixels compiled in rather than by name: a
// lookup in the icon theme reads the themes' indexes and caches and decodes
// the icon at every size, about 3.5 MiB that the window would keep for good.
void showAppIcon(GtkWindow* window) {
  const icon::Icon& art = icon::kAppIcon;
  GObj<GdkPixbuf> full(gdk_pixbuf_new_from_data(art.rgba, GDK_COLORSPACE_RGB, TRUE, 8, art.width, art.height,
                                                art.width * 4, nullptr, nullptr));
  // A small one beside it, so a panel need not scale the large one down.
  GObj<GdkPixbuf> small(
      gdk_pixbuf_scale_simple(full.get(), kSmallIconSize, kSmallIconSize, GDK_INTERP_HYPER));
  GList* list = g_list_append(g_list_append(nullptr, full.get()), small.get());
  gtk_window_set_icon_list(window, list);
  g_list_free(list);
}

void openExternal(const char* url) {
  if (!externalAllowed(url)) return;
  g_app_info_launch_default_for_uri(url, nullptr, nullptr);
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
  // Only the app's page may ask: the channel is not for a site the window was
  // moved to by script, whatever that site's scripts find.
  const Window& window = owner(data);
  if (!window.isAppUrl(webkit_web_view_get_uri(window.view()))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GStr text(jsc_value_to_string(value));
  if (!g_str_has_prefix(text.get(), "open:")) return;
  const char* url = text.get() + 5;
  g_message("wrenvale-app: open %s", url);
  openExternal(url);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return FALSE;
  const bool linkClicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  if (decideNavigation(owner(data).origin(), uri, linkClicked, gesture) == Navigation::kProceed) return FALSE;
  openExternal(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) noexcept {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (owner(data).isAppUrl(uri))
    webkit_web_view_load_uri(view, uri);
  else
    openExternal(uri);
  return nullptr;
}

gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) noexcept {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && owner(data).isAppUrl(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) noexcept {
  owner(data).selfCare().onPageEnded(int(reason));
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event == WEBKIT_LOAD_FINISHED) owner(data).startGuard().pageLoaded();
}

gboolean onDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
  if (!owner(data).hasTray()) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

void onDestroy(GtkWidget*, gpointer) noexcept { gtk_main_quit(); }

gboolean onUserInput(GtkWidget*, GdkEvent* event, gpointer data) noexcept {
  if (countsAsUse(event->type)) owner(data).selfCare().noteUse();
  return FALSE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  return owner(data).zoom().onKey(*event) || pasteImageOnKey(owner(data).view(), *event);
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) noexcept {
  return owner(data).zoom().onScroll(*event);
}

}  // namespace

Window::Window(const Launch& launch, StartupId& startupId)
    : origin_(launch.origin ? std::optional<std::string>(launch.origin) : std::nullopt),
      hasTray_(launch.hasTray),
      startupId_(startupId),
      startGuard_(launch.cacheDir, launch.startHidden ? StartKind::kBackground : StartKind::kShown),
      window_(GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      selfCare_(*this) {
  GObj<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", launch.dataDir, "base-cache-directory", launch.cacheDir, nullptr));
  GObj<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  checkSpelling(context.get());

  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context.get()))));
  content_.reset(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view()))));
  WebKitSettings* settings = webkit_web_view_get_settings(view());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (startGuard_.software()) drawWithoutGpu(view());
  zoom_.emplace(view(), settingsFile());

  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, "Wrenvale");
  gtk_window_set_default_size(window, 1200, 800);
  showAppIcon(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view()));

  connectHandlers();
  installBridge(launch);
  webkit_web_view_load_uri(view(), launch.loadUrl);
  selfCare_.start();

  gtk_window_maximize(window);
  if (launch.startHidden) {
    gtk_widget_realize(window_.get());
  } else {
    takeStartupId();
    gtk_widget_show_all(window_.get());
  }
}

Window::~Window() {
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
}

void Window::connectHandlers() {
  g_signal_connect(view(), "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view(), "permission-request", G_CALLBACK(onPermissionRequest), this);
  g_signal_connect(view(), "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(view(), "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view(), "scroll-event", G_CALLBACK(onScroll), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(onDeleteEvent), this);
  g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(onKeyPress), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(onDestroy), this);

  gtk_widget_add_events(GTK_WIDGET(view()), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK | GDK_TOUCH_MASK);
  g_signal_connect(view(), "event", G_CALLBACK(onUserInput), this);
  g_signal_connect(window_.get(), "event", G_CALLBACK(onUserInput), this);
}

void Window::installBridge(const Launch& launch) {
  struct ScriptUnref {
    void operator()(WebKitUserScript* s) const noexcept { webkit_user_script_unref(s); }
  };
  using Script = std::unique_ptr<WebKitUserScript, ScriptUnref>;
  WebKitUserContentManager* content = content_.get();
  // The page's object, in the page's own world.
  const std::string bridge =
      bridgeScript(launch.origin, launch.hubVersion, launch.lbPort, launch.lbHash, launch.deviceId);
  Script page(webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, page.get());
  // The relay to the channel, in the bridge's world.
  const std::string relay = relayScript(launch.origin);
  Script relayer(webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                  nullptr, nullptr));
  webkit_user_content_manager_add_script(content, relayer.get());
  const std::string signal = std::string("script-message-received::") + kBridgeChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeChannel, kBridgeWorld);
}

bool Window::isAppUrl(const char* url) const { return shell::isAppUrl(origin(), url); }

bool Window::visible() const { return gtk_widget_get_visible(window_.get()); }

void Window::takeStartupId() {
  const std::string id = startupId_.take();
  if (!id.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_.get()), id.c_str());
}

void Window::bringForward() {
  takeStartupId();
  if (!visible()) gtk_window_maximize(GTK_WINDOW(window_.get()));
  gtk_widget_show_all(window_.get());
  gtk_window_present(GTK_WINDOW(window_.get()));
}

void Window::navigate(const char* url) {
  if (isAppUrl(url)) webkit_web_view_load_uri(view(), url);
  bringForward();
}

void Window::present() {
  selfCare_.noteUse();
  bringForward();
}

}  // namespace wv::shell
