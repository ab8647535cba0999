/*
 * Rewrites WebKit's context menu just before it appears. For each item, menuFate decides by its
 * stock action whether it stays, goes or gives way to a saving item of our own. Such an item
 * carries the address to save as the parameter of the one shared saveAs_ action, and choosing it
 * brings that address through onSaveAs to the downloads.
 */
#include "app/shell/contextmenu.h"

#include <vector>

#include "app/shell/downloads.h"

namespace wv::shell {

MenuFate menuFate(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return MenuFate::kSaveAs;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return MenuFate::kDrop;
    // Separators and items without a stock action end up here too, so they stay.
    default:
      return MenuFate::kKeep;
  }
}

const char* saveAsLabel(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return "Save Image As…";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      return "Save Video As…";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return "Save Audio As…";
    // menuFate lets only the four download actions through to this label, so the default stands
    // for the link.
    default:
      return "Save Link As…";
  }
}

namespace {

// What a saving item saves, from what is under the pointer.
const char* savedUri(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
  // An image inside a link has two addresses under the pointer, so the action has to pick which is
  // meant.
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return webkit_hit_test_result_get_image_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return webkit_hit_test_result_get_media_uri(hit);
    default:
      return webkit_hit_test_result_get_link_uri(hit);
  }
}

}  // namespace

ContextMenu::ContextMenu(WebKitWebView* view, Downloads& downloads)
    : view_(view), downloads_(downloads), saveAs_(g_simple_action_new("save-as", G_VARIANT_TYPE_STRING)) {
  g_signal_connect(saveAs_.get(), "activate", G_CALLBACK(onSaveAs), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
}

ContextMenu::~ContextMenu() {
  // A menu item may hold the action longer than this object lives, so the action's handler is cut
  // off as well as the view's.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(saveAs_.get(), this);
}

gboolean ContextMenu::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult* hit, gpointer self) noexcept {
  auto* owner = static_cast<ContextMenu*>(self);
  // Works on a copy of the list, since inserting and removing items below changes the menu's own.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
  // The index the current item has in the changed menu. With keep, drop, save it goes 0, 1, 1: the
  // new item enters at 1, the old one is removed from behind it, and 2 follows.
  int position = 0;
  for (WebKitContextMenuItem* item : items) {
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    switch (menuFate(action)) {
      case MenuFate::kKeep:
        ++position;
        break;
      case MenuFate::kDrop:
        webkit_context_menu_remove(menu, item);
        break;
      case MenuFate::kSaveAs:
        // Without an address WebKit's own item stays, and still counts as a place.
        if (const char* uri = savedUri(action, hit)) {
          webkit_context_menu_insert(
              menu,
              webkit_context_menu_item_new_from_gaction(G_ACTION(owner->saveAs_.get()), saveAsLabel(action),
                                                        g_variant_new_string(uri)),
              position);
          webkit_context_menu_remove(menu, item);
        }
        ++position;
        break;
    }
  }
  // FALSE lets WebKit show the menu as changed; TRUE would suppress it.
  return FALSE;
}

void ContextMenu::onSaveAs(GSimpleAction*, GVariant* uri, gpointer self) noexcept {
  auto* owner = static_cast<ContextMenu*>(self);
  // The action was created with a string parameter type, and GIO refuses to activate it with
  // anything else, so the type isn't checked here.
  owner->downloads_.saveAs(owner->view_, g_variant_get_string(uri, nullptr));
}

}  // namespace wv::shell
