// Ctrl+F: a find bar above the page. Enter finds the next match, Shift+Enter
// the one before, Esc closes the bar; it says which match shows of how many.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace wv::shell {

// What the bar says: "3 of 7", "No matches", or nothing before a search.
std::string matchText(unsigned current, unsigned count, bool searched);

// The match shown after a step of `step` (+1 next, -1 before) from
// `current` (from 1) among `count`, wrapping round.
unsigned steppedMatch(unsigned current, unsigned count, int step);

class FindBar {
 public:
  // The bar goes into `layout`, above the page.
  FindBar(WebKitWebView* view, GtkBox* layout);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // Shows the bar with its text selected, ready to type.
  void open();

 private:
  static void onChanged(GtkSearchEntry* entry, gpointer self) noexcept;
  static gboolean onEntryKey(GtkWidget* entry, GdkEventKey* event, gpointer self) noexcept;
  static void onStop(GtkSearchEntry* entry, gpointer self) noexcept;
  static void onFound(WebKitFindController* finder, guint count, gpointer self) noexcept;
  static void onNotFound(WebKitFindController* finder, gpointer self) noexcept;
  void step(int by);
  void close();
  void say();

  WebKitWebView* view_;
  WebKitFindController* finder_;  // the view's
  GtkWidget* bar_;                // the layout's
  GtkWidget* entry_;
  GtkWidget* count_;
  unsigned current_ = 0, matches_ = 0;
  bool searched_ = false;
};

}  // namespace wv::shell
