/*
 * Drives WebKit's find controller from a GTK search bar and shows the position among the matches.
 * Typing starts a search, whose answer comes later through onFound() or onNotFound(); these set
 * the count and refresh the label. WebKit reports the count but not which match is shown, so
 * current_ is tracked here and moved in step with each next or previous request.
 */
#include "app/shell/findbar.h"

#include <gdk/gdkkeysyms.h>

namespace wv::shell {

std::string matchText(unsigned current, unsigned count, bool searched) {
  if (!searched) return {};
  if (count == 0) return "No matches";
  return std::to_string(current) + " of " + std::to_string(count);
}

// Works from 0 inside and from 1 outside. From 1 of 7 a step of -1 gives -1, which becomes 6 and
// returns 7; from 7 a step of +1 gives 0 and returns 1.
unsigned steppedMatch(unsigned current, unsigned count, int step) {
  if (count == 0) return 0;
  const long next = (long(current) - 1 + step) % long(count);
  return unsigned(next < 0 ? next + long(count) : next) + 1;
}

namespace {

constexpr guint kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr guint kMostMatches = 1000;

}  // namespace

FindBar::FindBar(WebKitWebView* view, GtkBox* layout)
    : view_(view),
      finder_(webkit_web_view_get_find_controller(view)),
      bar_(gtk_search_bar_new()),
      entry_(gtk_search_entry_new()),
      count_(gtk_label_new(nullptr)) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), count_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar_), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_box_pack_start(layout, bar_, FALSE, FALSE, 0);
  g_signal_connect(entry_, "search-changed", G_CALLBACK(onChanged), this);
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(onEntryKey), this);
  g_signal_connect(entry_, "stop-search", G_CALLBACK(onStop), this);
  g_signal_connect(finder_, "found-text", G_CALLBACK(onFound), this);
  g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(onNotFound), this);
}

// The controller belongs to the view and may outlive the bar, so its handlers must not keep this
// address.
FindBar::~FindBar() {
  g_signal_handlers_disconnect_by_data(finder_, this);
  g_signal_handlers_disconnect_by_data(entry_, this);
}

void FindBar::open() {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::close() {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE);
  webkit_find_controller_search_finish(finder_);
  // The old count stays in matches_, but with searched_ false the label is blank and step() does
  // nothing.
  searched_ = false;
  say();
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::onChanged(GtkSearchEntry* entry, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (!*text) {
    webkit_find_controller_search_finish(bar->finder_);
    bar->searched_ = false;
    bar->say();
    return;
  }
  // Set before the search because onFound() keeps any position within the count; new text would
  // otherwise inherit the number of the old match.
  bar->current_ = 1;
  webkit_find_controller_search(bar->finder_, text, kFindOptions, kMostMatches);
}

gboolean FindBar::onEntryKey(GtkWidget*, GdkEventKey* event, gpointer self) noexcept {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
  static_cast<FindBar*>(self)->step(event->state & GDK_SHIFT_MASK ? -1 : 1);
  return TRUE;
}

void FindBar::onStop(GtkSearchEntry*, gpointer self) noexcept { static_cast<FindBar*>(self)->close(); }

// The label is not refreshed here: WebKit answers the request with "found-text", and onFound()
// then shows the new position.
void FindBar::step(int by) {
  if (!searched_ || matches_ == 0) return;
  current_ = steppedMatch(current_, matches_, by);
  if (by > 0)
    webkit_find_controller_search_next(finder_);
  else
    webkit_find_controller_search_previous(finder_);
}

void FindBar::onFound(WebKitFindController*, guint count, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  bar->searched_ = true;
  bar->matches_ = count;
  // A position past the new count starts over: at 5 with only 3 matches left, it becomes 1.
  if (bar->current_ == 0 || bar->current_ > count) bar->current_ = 1;
  bar->say();
}

void FindBar::onNotFound(WebKitFindController*, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  bar->searched_ = true;
  bar->matches_ = 0;
  bar->current_ = 0;
  bar->say();
}

void FindBar::say() {
  gtk_label_set_text(GTK_LABEL(count_), matchText(current_, matches_, searched_).c_str());
}

}  // namespace wv::shell
