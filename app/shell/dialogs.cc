#include "app/shell/dialogs.h"

#include <algorithm>

namespace wv::shell {
namespace {

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  gtk_container_forall(
      GTK_CONTAINER(container),
      [](GtkWidget* child, gpointer list) { static_cast<std::vector<GtkWidget*>*>(list)->push_back(child); },
      &out);
  return out;
}

}  // namespace

PageDialogs::~PageDialogs() {
  for (GtkWidget* widget : widgets_) g_signal_handlers_disconnect_by_data(widget, this);
}

bool PageDialogs::show(WebKitWebView* view, WebKitScriptDialog* dialog) {
  // WebKit's own handler builds the dialog's widget inside the view; the
  // child that was not there before is it.
  const std::vector<GtkWidget*> before = children(GTK_WIDGET(view));
  const bool handled = WEBKIT_WEB_VIEW_GET_CLASS(view)->script_dialog(view, dialog);
  for (GtkWidget* child : children(GTK_WIDGET(view))) {
    if (std::ranges::find(before, child) != before.end()) continue;
    widgets_.push_back(child);
    g_signal_connect(child, "destroy", G_CALLBACK(onDestroy), this);
  }
  return handled;
}

void PageDialogs::dropAll() {
  // Destroying one takes it off the list (onDestroy).
  while (!widgets_.empty()) gtk_widget_destroy(widgets_.back());
}

void PageDialogs::onDestroy(GtkWidget* widget, gpointer self) noexcept {
  auto& widgets = static_cast<PageDialogs*>(self)->widgets_;
  std::erase(widgets, widget);
}

}  // namespace wv::shell
