/*
 * Tells the user when the view has left the app and offers a way back. Every change of the view's
 * address runs follow(), which compares it with the window's origin and either hides the bar or
 * names the host and shows it. The bar's button leads to backToApp().
 */
#include "app/shell/awaybar.h"

#include <memory>
#include <string_view>

#include "app/shell/rules.h"
#include "app/shell/window.h"

namespace wv::shell {

bool showsAwayBar(const char* origin, const char* uri) {
  if (!origin || !uri || !*uri || std::string_view(uri) == "about:blank") return false;
  return !isAppUrl(origin, uri);
}

std::string awayText(const char* uri) {
  GUri* raw = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(raw, g_uri_unref);
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  // An address such as data:text/plain,x parses but has no host, so it gets the general wording,
  // as one that fails to parse does.
  if (!host || !*host) return "This page is not part of Wrenvale";
  return std::string(host) + " is not part of Wrenvale";
}

namespace {

constexpr int kBackResponse = 1;

}  // namespace

AwayBar::AwayBar(Window& window, GtkBox* layout)
    : window_(window), bar_(gtk_info_bar_new()), label_(gtk_label_new(nullptr)) {
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_INFO);
  gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(label_), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label_);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar_), "Back to Wrenvale", kBackResponse);
  // The label is shown by itself, because gtk_widget_show_all stops at a no-show-all bar and never
  // reaches its children.
  gtk_widget_show(label_);
  // Shown only away from the app, whatever shows the window.
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_box_pack_start(layout, bar_, FALSE, FALSE, 0);
  g_signal_connect(bar_, "response", G_CALLBACK(onResponse), this);
  // Nothing calls follow() here, so the bar stays hidden until the address first changes.
  g_signal_connect(window_.view(), "notify::uri", G_CALLBACK(onUri), this);
}

AwayBar::~AwayBar() {
  // Both handlers carry a bare `this`, so they must go while the view and the bar still exist.
  g_signal_handlers_disconnect_by_data(window_.view(), this);
  g_signal_handlers_disconnect_by_data(bar_, this);
}

void AwayBar::onUri(GObject*, GParamSpec*, gpointer self) noexcept { static_cast<AwayBar*>(self)->follow(); }

void AwayBar::follow() {
  const char* uri = webkit_web_view_get_uri(window_.view());
  if (!showsAwayBar(window_.origin(), uri)) {
    gtk_widget_hide(bar_);
    return;
  }
  gtk_label_set_text(GTK_LABEL(label_), awayText(uri).c_str());
  gtk_widget_show(bar_);
}

void AwayBar::onResponse(GtkInfoBar*, gint response, gpointer self) noexcept {
  if (response == kBackResponse) static_cast<AwayBar*>(self)->backToApp();
}

void AwayBar::backToApp() {
  WebKitWebView* view = window_.view();
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view);
  // Walks back from the nearest entry: with app page, site, current site, -1 is skipped and -2 is
  // opened.
  for (int back = -1;; --back) {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(history, back);
    if (!item) break;
    if (window_.isAppUrl(webkit_back_forward_list_item_get_uri(item))) {
      webkit_web_view_go_to_back_forward_list_item(view, item);
      return;
    }
  }
  if (const char* origin = window_.origin())
    webkit_web_view_load_uri(view, (std::string(origin) + "/").c_str());
}

}  // namespace wv::shell
