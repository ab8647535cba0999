// The window, its web view and the bridge, and the handlers that connect the
// toolkit's signals to the rules and to the window's self-care.
#include "app/shell/window.h"

#include <utility>

#include "app/icon/icon.h"
#include "app/notify/launch.h"
#include "app/shell/paste.h"
#include "app/shell/rules.h"
#include "app/shell/spelling.h"
#include "common/gobj.h"
#include "common/log.h"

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

// A token for what the window starts now, from the display's own launch
// context (X11 startup notification, Wayland's xdg-activation for the focused
// window), so that the browser may come to the front over this window.
std::string launchToken(GtkWidget* widget, const char* url) {
  const char* scheme = g_uri_peek_scheme(url);
  GObj<GAppInfo> handler(scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr);
  if (!handler) return {};
  GObj<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(gtk_widget_get_display(widget)));
  GStr token(g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context.get()), handler.get(),
                                                        nullptr));
  return token ? token.get() : std::string();
}

void openExternal(GtkWidget* widget, const char* url) {
  if (!externalAllowed(url)) return;
  if (auto opened = app::openWithToken(url, launchToken(widget, url)); !opened)
    logLine(std::string("could not open ") + url + ": " + opened.error().message);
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
  logLine(std::string("open ") + url);
  openExternal(GTK_WIDGET(window.view()), url);
}

// A document the view cannot show is downloaded rather than dropped.
gboolean decideResponse(WebKitResponsePolicyDecision* decision) {
  if (!responseDownloads(webkit_response_policy_decision_is_main_frame_main_resource(decision),
                         webkit_response_policy_decision_is_mime_type_supported(decision)))
    return FALSE;
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) noexcept {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return FALSE;
  const bool linkClicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  switch (decideNavigation(owner(data).origin(), uri, linkClicked, gesture)) {
    case Navigation::kProceed:
      owner(data).outage().onLoadAllowed();
      return FALSE;
    case Navigation::kOpenOutside:
      openExternal(GTK_WIDGET(owner(data).view()), uri);
      break;
    case Navigation::kStay:
      // Said, so that a drop that seems to do nothing can be explained.
      logLine(
          "the window keeps its page rather than show a file there (a dropped file is the page's to take)");
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) noexcept {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (owner(data).isAppUrl(uri))
    webkit_web_view_load_uri(view, uri);
  else
    openExternal(GTK_WIDGET(view), uri);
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
  // A dialog of the ended page would stay on top of the page loaded anew.
  owner(data).dialogs().dropAll();
  owner(data).selfCare().onPageEnded(int(reason));
}

gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) noexcept {
  return owner(data).dialogs().show(view, dialog);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event == WEBKIT_LOAD_FINISHED) owner(data).startGuard().pageLoaded();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  WebKitWebResource* page = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = page ? webkit_web_resource_get_response(page) : nullptr;
  owner(data).outage().onCommitted(response ? webkit_uri_response_get_status_code(response) : 0);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingUri, GError* error,
                      gpointer data) noexcept {
  return owner(data).outage().onLoadFailed(failingUri, error);
}

void onOutageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GStr text(jsc_value_to_string(value));
  owner(data).outage().onMessage(text.get());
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

// Before the page sees the key: zoom, image paste, and the window keys that
// a page may not keep from the person.
gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  Window& window = owner(data);
  if (window.zoom().onKey(*event) || pasteImageOnKey(window.view(), *event)) return TRUE;
  const WindowKey key = windowKey(event->state, event->keyval);
  if (!beforePage(key)) return FALSE;
  window.act(key);
  return TRUE;
}

// After the page: WebKit hands the window back the keys the page left alone
// (no preventDefault), and only those.
gboolean onKeyLeft(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  const WindowKey key = windowKey(event->state, event->keyval);
  if (key == WindowKey::kNone || beforePage(key)) return FALSE;
  owner(data).act(key);
  return TRUE;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
  const WindowKey key = buttonKey(event->button);
  if (event->type != GDK_BUTTON_PRESS || key == WindowKey::kNone) return FALSE;
  owner(data).act(key);
  return TRUE;
}

gboolean onEnterFullscreen(WebKitWebView*, gpointer data) noexcept {
  owner(data).pageFullscreen();
  return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
    owner(data).noteFullscreen(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN);
  return FALSE;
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
  // The view fills the window below the window's own bars; what the window
  // says for a while (downloads, full screen) lies over it.
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view()));
  gtk_box_pack_end(GTK_BOX(layout), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);
  downloads_.emplace(context.get(), window, GTK_OVERLAY(overlay));
  contextMenu_.emplace(view(), *downloads_);
  awayBar_.emplace(*this, GTK_BOX(layout));
  findBar_.emplace(view(), GTK_BOX(layout));
  hint_.emplace(GTK_OVERLAY(overlay));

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
  g_signal_connect(view(), "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view(), "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view(), "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view(), "scroll-event", G_CALLBACK(onScroll), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(onDeleteEvent), this);
  g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(onKeyPress), this);
  g_signal_connect_after(window_.get(), "key-press-event", G_CALLBACK(onKeyLeft), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(view(), "button-press-event", G_CALLBACK(onButtonPress), this);
  g_signal_connect(view(), "enter-fullscreen", G_CALLBACK(onEnterFullscreen), this);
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
  // The window's own page when the app does not answer: its buttons. The
  // outage opens the channel only while that page shows.
  const std::string outage = std::string("script-message-received::") + kOutageChannel;
  g_signal_connect(content, outage.c_str(), G_CALLBACK(onOutageMessage), this);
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

void Window::act(WindowKey key) {
  WebKitWebView* view = this->view();
  switch (key) {
    case WindowKey::kNone:
      break;
    case WindowKey::kUndo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case WindowKey::kRedo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case WindowKey::kFind:
      findBar_->open();
      break;
    case WindowKey::kPrint:
      print();
      break;
    case WindowKey::kReload:
      webkit_web_view_reload(view);
      break;
    case WindowKey::kBack:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      break;
    case WindowKey::kForward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      break;
    case WindowKey::kHide:
      // As the close button: to the tray, or closed where there is none.
      gtk_window_close(GTK_WINDOW(window_.get()));
      break;
    case WindowKey::kQuit:
      gtk_main_quit();
      break;
    case WindowKey::kFullscreen:
      toggleFullscreen();
      break;
  }
}

void Window::print() {
  printing_.reset(webkit_print_operation_new(view()));
  webkit_print_operation_run_dialog(printing_.get(), GTK_WINDOW(window_.get()));
}

void Window::toggleFullscreen() {
  GtkWindow* window = GTK_WINDOW(window_.get());
  fullscreen_ = !fullscreen_;
  if (!fullscreen_) {
    gtk_window_unfullscreen(window);
    return;
  }
  gtk_window_fullscreen(window);
  hint_->show("Press F11 to leave full screen");
}

void Window::pageFullscreen() { hint_->show("Press Esc to leave full screen"); }

}  // namespace wv::shell
