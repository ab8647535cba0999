// The page's context menu: only items that work in this window. Items that
// save something ask where, through the window's downloads.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "common/gobj.h"

namespace wv::shell {

class Downloads;

enum class MenuFate {
  kKeep,
  kDrop,    // would open a window this program never opens
  kSaveAs,  // replaced by an item that asks where to save
};

MenuFate menuFate(WebKitContextMenuAction action);

// The label of the item that takes a saving item's place.
const char* saveAsLabel(WebKitContextMenuAction action);

class ContextMenu {
 public:
  ContextMenu(WebKitWebView* view, Downloads& downloads);
  ~ContextMenu();
  ContextMenu(const ContextMenu&) = delete;
  ContextMenu& operator=(const ContextMenu&) = delete;

 private:
  static gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self) noexcept;
  static void onSaveAs(GSimpleAction* action, GVariant* uri, gpointer self) noexcept;

  WebKitWebView* view_;
  Downloads& downloads_;
  GObj<GSimpleAction> saveAs_;
};

}  // namespace wv::shell
