// A status icon on the session bus: an org.kde.StatusNotifierItem at
// /StatusNotifierItem whose menu is a com.canonical.dbusmenu at /MenuBar,
// registered with org.kde.StatusNotifierWatcher. It runs on a loop thread of
// its own (never the window's loop) over a private connection, so ending it
// takes the item off the bus at once; when the bus goes away (a restarted
// session bus), it connects again once the bus is back, with a growing pause
// between tries, and publishes the item there. Every setter may be called
// from any thread.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/icon/icon.h"
#include "app/tray/activation.h"
#include "app/tray/icontheme.h"
#include "app/tray/item_iface.h"
#include "app/tray/menu.h"
#include "app/tray/menumethods.h"
#include "common/bus/sessionlink.h"
#include "common/error.h"
#include "common/gobj.h"
#include "common/loopthread.h"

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
  // Publishes the item from the icon's thread and returns at once.
  void start();
  // Withdraws the item from the bus, stops the thread, runs `exit`.
  // Idempotent; never from the icon's own thread.
  void end();

  // Publishes the pixels as IconPixmap, and every size under IconName through
  // a theme folder of its own (IconThemePath): hosts that look a named icon up
  // never fall back to the pixmap, and the system theme may lack it.
  void setIcon(const wv::icon::Icon& icon);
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

  // Run on the icon's thread for each click on a menu item, with the
  // item's id, once the host's call is answered.
  using Click = std::function<void(ItemId id)>;
  void setMenuClick(Click op);

  // The item's unique name on the bus, empty until published.
  std::string busName() const;

  // Called by the GDBus C callbacks on the icon's thread.
  struct Glue;

 private:
  // All of these run on the icon's thread.
  void makeInterfaces();
  void publish(GDBusConnection* conn, bool afterLoss);
  void withdraw();

  void runClick(ItemId id);
  void publishItemChange(ItemId id);
  void publishLayout();

  mutable std::mutex mu_;
  Operation ready_, exit_;
  Activation activate_;
  const std::chrono::milliseconds tokenLife_;
  std::optional<HeldToken> token_;
  Menu menu_;
  GObj<GDBusConnection> conn_;  // set while published
  std::string busName_;
  bool started_ = false, readyRan_ = false, ended_ = false;

  Click click_;
  MenuAccess menuAccess_{mu_, menu_, [this](ItemId id) { loop_.post([this, id] { runClick(id); }); }};
  GObj<GCancellable> cancel_;
  // The two interfaces, made on the icon's thread and exported there, so the
  // calls of hosts are handled there. They keep the item's properties; their
  // setters and signals may be used from any thread.
  GObj<WvTrayStatusNotifierItem> item_;
  GObj<WvTrayDbusmenu> menuBus_;
  // The icon's thread alone touches these.
  guint watch_ = 0;
  std::optional<bus::SessionLink> link_;
  // Last, so its thread ends before anything it uses goes.
  LoopThread loop_;
};

}  // namespace wv::tray
