// A status icon on the session bus: an org.kde.StatusNotifierItem at
// /StatusNotifierItem whose menu is a com.canonical.dbusmenu at /MenuBar,
// registered with org.kde.StatusNotifierWatcher. It runs on a thread and a
// GMainContext of its own (never the window's loop) over a private
// connection, so ending it takes the item off the bus at once. Every setter
// may be called from any thread.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/tray/activation.h"
#include "app/tray/icon.h"
#include "app/tray/icontheme.h"
#include "app/tray/menu.h"
#include "common/channel.h"
#include "common/error.h"

namespace wv::tray {

class StatusIcon {
 public:
  using Operation = std::function<void()>;
  // Given the activation token a host provided for this activation (empty
  // when none is at hand).
  using Activation = std::function<void(const std::string& token)>;

  explicit StatusIcon(std::chrono::milliseconds tokenLife = kActivationTokenLife);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  // `ready` runs on the icon's own thread once the item is on the bus (it
  // builds the menu); `exit` runs once when the icon ends.
  void registerOps(Operation ready, Operation exit);
  // Publishes the item from a new thread and returns at once.
  void start();
  // Withdraws the item from the bus, stops the thread, runs `exit`. Idempotent.
  void end();

  // Publishes the pixels as IconPixmap, and every size under IconName through
  // a theme folder of its own (IconThemePath): hosts that look a named icon up
  // never fall back to the pixmap, and the system theme may lack it.
  void setIcon(const Icon& icon);
  void setTitle(const std::string& title);
  void setTooltip(const std::string& tooltip);

  ItemId addMenuItem(const std::string& title, const std::string& tooltip);
  void addSeparator();
  void setItemTitle(ItemId id, const std::string& title);
  void disableItem(ItemId id);
  void hideItem(ItemId id);
  void showItem(ItemId id);

  // Run when the user activates the icon itself (usually a left click).
  void setPrimaryActivation(Activation op);

  // The token the host provided for the next activation, used up here; empty
  // when none was given or it is older than the token's life.
  std::string takeActivationToken();

  // One event per click on a menu item: the item's id. Each item's clicks
  // arrive here, so one task can wait on all of them.
  Channel<ItemId>& clicks() { return clicks_; }

  // The item's unique name on the bus, empty until published.
  std::string busName() const;

  // Called by the GDBus C callbacks on the icon's thread.
  struct Glue;

 private:
  void run();
  void publishItemChange(ItemId id);
  void publishLayout();
  void emitItemSignal(const char* name);

  mutable std::mutex mu_;
  Operation ready_, exit_;
  Activation activate_;
  const std::chrono::milliseconds tokenLife_;
  std::optional<HeldToken> token_;
  std::string title_, tooltip_;
  std::vector<unsigned char> iconArgb_;
  int iconWidth_ = 0, iconHeight_ = 0;
  std::string iconThemePath_;
  Menu menu_;
  GDBusConnection* conn_ = nullptr;  // set while published
  std::string busName_;

  Channel<ItemId> clicks_{32};
  GMainContext* ctx_;
  GMainLoop* loop_;
  GCancellable* cancel_;
  std::thread thread_;
  bool ended_ = false;
};

}  // namespace wv::tray
