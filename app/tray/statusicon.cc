/*
 * Puts a status icon and its menu on the session bus from a loop thread, where the host's calls
 * are answered too. When the link comes up, publish() exports both interfaces, runs the ready
 * operation the first time and then watches for the watcher, whose new owners get the item
 * registered. Host calls pass through Glue, which answers first and then runs a copy of the stored
 * operation. Menu edits hold mu_ until their signal is out. mu_ is not recursive, so the program's
 * operations run with it released.
 */
#include "app/tray/statusicon.h"

#include <algorithm>
#include <utility>

#include "common/bus/bus.h"
#include "common/bus/watcher_iface.h"
#include "common/gobj.h"
#include "common/log.h"
#include "common/timer.h"

namespace wv::tray {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kWatcherCallTimeoutMs = 5000;

GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* pixmaps(const wv::icon::Icon& icon) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb, icon.argbSize, 1);
  g_variant_builder_add(&b, "(ii@ay)", icon.width, icon.height, bytes);
  return g_variant_builder_end(&b);
}

GVariant* toolTip(const std::string& text) {
  return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), text.c_str(), "");
}

void exportOn(gpointer skeleton, GDBusConnection* conn, const char* path) {
  GError* raw = nullptr;
  if (g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton), conn, path, &raw)) return;
  GErr err(raw);
  logLine(std::string("tray: cannot publish ") + path + ": " + err->message);
}

void unexportFrom(gpointer skeleton, GDBusConnection* conn) {
  auto* iface = G_DBUS_INTERFACE_SKELETON(skeleton);
  if (g_dbus_interface_skeleton_has_connection(iface, conn))
    g_dbus_interface_skeleton_unexport_from_connection(iface, conn);
}

}  // namespace

// The GDBus C callbacks, with access to the icon's state. All of them run on
// the icon's thread.
struct StatusIcon::Glue {
  static StatusIcon& icon(gpointer data) { return *static_cast<StatusIcon*>(data); }

  // Answers before running the operation, so the host does not wait for it. The operation is
  // copied out and mu_ released first, because takeActivationToken() locks mu_ itself and would
  // deadlock. With no operation set, the token stays held for a later click.
  static gboolean activate(WvTrayStatusNotifierItem* bus, GDBusMethodInvocation* inv, gint, gint,
                           gpointer data) noexcept {
    wv_tray_status_notifier_item_complete_activate(bus, inv);
    auto& s = icon(data);
    Activation activate;
    {
      std::lock_guard lock(s.mu_);
      activate = s.activate_;
    }
    if (activate) activate(s.takeActivationToken());
    return TRUE;
  }

  // The result replaces the token held before, so the latest call wins. It waits in token_ until
  // an activation or a menu action takes it.
  static gboolean provideToken(WvTrayStatusNotifierItem* bus, GDBusMethodInvocation* inv, const gchar* token,
                               gpointer data) noexcept {
    wv_tray_status_notifier_item_complete_provide_xdg_activation_token(bus, inv);
    auto& s = icon(data);
    std::lock_guard lock(s.mu_);
    s.token_ = keepToken(token, TokenClock::now());
    return TRUE;
  }

  // The menu is published through /MenuBar, so hosts show it themselves:
  // ContextMenu, SecondaryActivate and Scroll have nothing to add.
  static gboolean contextMenu(WvTrayStatusNotifierItem* bus, GDBusMethodInvocation* inv, gint, gint,
                              gpointer) noexcept {
    wv_tray_status_notifier_item_complete_context_menu(bus, inv);
    return TRUE;
  }
  static gboolean secondaryActivate(WvTrayStatusNotifierItem* bus, GDBusMethodInvocation* inv, gint, gint,
                                    gpointer) noexcept {
    wv_tray_status_notifier_item_complete_secondary_activate(bus, inv);
    return TRUE;
  }
  static gboolean scroll(WvTrayStatusNotifierItem* bus, GDBusMethodInvocation* inv, gint, const gchar*,
                         gpointer) noexcept {
    wv_tray_status_notifier_item_complete_scroll(bus, inv);
    return TRUE;
  }

  // Gets no icon pointer, so it does not depend on the icon's state while that is ending. Calls
  // cancelled by end() are not logged as failures.
  static void registered(GObject* source, GAsyncResult* res, gpointer) noexcept {
    GError* raw = nullptr;
    wv_bus_status_notifier_watcher_call_register_status_notifier_item_finish(
        WV_BUS_STATUS_NOTIFIER_WATCHER(source), res, &raw);
    GErr err(raw);
    if (err && !bus::cancelled(err.get()))
      logLine(std::string("tray: the tray host did not take the icon: ") + err->message);
  }

  // Hosts do not rescan the bus, so every new owner of the watcher (a panel
  // that started or restarted) gets the item registered again.
  static void watcherAppeared(GDBusConnection* conn, const char*, const char* owner, gpointer data) noexcept {
    auto& s = icon(data);
    // To the owner itself, so it asks the bus nothing while it is made.
    GObj<WvBusStatusNotifierWatcher> watcher(wv_bus_status_notifier_watcher_proxy_new_sync(
        conn,
        GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                        G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS | G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
        owner, kWatcherPath, nullptr, nullptr));
    if (!watcher) return;
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(watcher.get()), kWatcherCallTimeoutMs);
    // Asynchronous, so a slow host does not hold up the icon's thread. It sends the unique name,
    // such as :1.42, and registered() takes the reply.
    wv_bus_status_notifier_watcher_call_register_status_notifier_item(
        watcher.get(), g_dbus_connection_get_unique_name(conn), s.cancel_.get(), registered, nullptr);
  }
};

// The interfaces are made now, not in start(), because the setters use item_ and menuBus_ without
// a null check and may be called before there is a connection.
StatusIcon::StatusIcon(std::chrono::milliseconds tokenLife)
    : tokenLife_(tokenLife), cancel_(g_cancellable_new()) {
  loop_.invoke([this] { makeInterfaces(); });
}

void StatusIcon::makeInterfaces() {
  link_.emplace(
      loop_.context(), cancel_.get(),
      bus::SessionLink::Handlers{
          .up = [this](GDBusConnection* conn, bool afterLoss) { publish(conn, afterLoss); },
          .down =
              [this](const std::string& why) {
                logLine("tray: the session bus went away (" + why + "); the icon comes back with it");
                withdraw();
              },
          .unreachable =
              [](const std::string& why) {
                logLine("tray: cannot reach the session bus: " + why +
                        " (the icon comes up once it is there)");
              }});
  item_.reset(wv_tray_status_notifier_item_skeleton_new());
  auto* item = item_.get();
  // The properties not set here are empty.
  wv_tray_status_notifier_item_set_category(item, "ApplicationStatus");
  wv_tray_status_notifier_item_set_id(item, kIconName);
  wv_tray_status_notifier_item_set_status(item, "Active");
  wv_tray_status_notifier_item_set_icon_name(item, kIconName);
  wv_tray_status_notifier_item_set_tool_tip(item, toolTip(""));
  // Must name the path at which publish() exports menuBus_, or hosts find no menu.
  wv_tray_status_notifier_item_set_menu(item, kMenuPath);
  g_signal_connect(item, "handle-activate", G_CALLBACK(Glue::activate), this);
  g_signal_connect(item, "handle-provide-xdg-activation-token", G_CALLBACK(Glue::provideToken), this);
  g_signal_connect(item, "handle-context-menu", G_CALLBACK(Glue::contextMenu), nullptr);
  g_signal_connect(item, "handle-secondary-activate", G_CALLBACK(Glue::secondaryActivate), nullptr);
  g_signal_connect(item, "handle-scroll", G_CALLBACK(Glue::scroll), nullptr);

  menuBus_.reset(wv_tray_dbusmenu_skeleton_new());
  wv_tray_dbusmenu_set_version(menuBus_.get(), 3);
  wv_tray_dbusmenu_set_text_direction(menuBus_.get(), "ltr");
  wv_tray_dbusmenu_set_status(menuBus_.get(), "normal");
  serveMenuMethods(menuBus_.get(), menuAccess_);
}

StatusIcon::~StatusIcon() { end(); }

// Call before start(): the first publish() uses up the one chance for `ready`, even if none is set
// by then.
void StatusIcon::registerOps(Operation ready, Operation exit) {
  std::lock_guard lock(mu_);
  ready_ = std::move(ready);
  exit_ = std::move(exit);
}

void StatusIcon::start() {
  {
    std::lock_guard lock(mu_);
    if (ended_ || started_) return;
    started_ = true;
  }
  loop_.post([this] { link_->connect(); });
}

// The order matters: both interfaces are exported and the menu is built before the watch starts,
// so a host that hears of the item can read it at once. `ready` runs with mu_ released because it
// calls back into methods that lock it.
void StatusIcon::publish(GDBusConnection* conn, bool afterLoss) {
  exportOn(item_.get(), conn, kItemPath);
  exportOn(menuBus_.get(), conn, kMenuPath);
  Operation ready;
  {
    std::lock_guard lock(mu_);
    conn_.reset(G_DBUS_CONNECTION(g_object_ref(conn)));
    busName_ = g_dbus_connection_get_unique_name(conn);
    // The menu is built once; an item that comes back publishes it as it is.
    if (!readyRan_) ready = ready_;
    readyRan_ = true;
  }
  if (afterLoss) logLine("tray: the session bus is back; the icon is on it again");
  if (ready) ready();
  watch_ = g_bus_watch_name_on_connection(conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          Glue::watcherAppeared, nullptr, this, nullptr);
}

// conn_ doubles as the mark of being published: before the first publish(), or when the loss of
// the bus has already withdrawn the item, it is null and nothing is done.
void StatusIcon::withdraw() {
  GObj<GDBusConnection> conn;
  {
    std::lock_guard lock(mu_);
    conn = std::move(conn_);
  }
  if (!conn) return;
  // Unwatched first, so no new registration starts while the item is being taken down.
  if (watch_) g_bus_unwatch_name(std::exchange(watch_, 0));
  unexportFrom(item_.get(), conn.get());
  unexportFrom(menuBus_.get(), conn.get());
}

// Only the first call does the work, so the destructor after an explicit end() returns at once. An
// icon that was never started has nothing to withdraw, yet its loop is stopped and `exit` still
// runs, on the caller's thread.
void StatusIcon::end() {
  Operation exit;
  bool started;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    started = started_;
    exit = std::move(exit_);
  }
  if (started) {
    // Cancelled before the loop is drained, so pending registrations end soon instead of lasting
    // up to their timeout.
    g_cancellable_cancel(cancel_.get());
    loop_.invoke([this] {
      withdraw();
      link_->close();
      // Let the cancelled calls finish here rather than in a context nobody runs.
      while (g_main_context_iteration(loop_.context(), FALSE)) {
      }
    });
  }
  loop_.stop();
  if (exit) exit();
}

std::string StatusIcon::busName() const {
  std::lock_guard lock(mu_);
  return busName_;
}

// The caller holds mu_, as the revision is read from menu_. Naming the root as the parent tells
// hosts to read the whole menu again.
void StatusIcon::publishLayout() {
  wv_tray_dbusmenu_emit_layout_updated(menuBus_.get(), menu_.revision(), kRootId);
}

// Called with mu_ held. Sends one updated entry, for item 4 the number 4 and its properties, with
// an empty list of removed ones, then announces the layout too.
void StatusIcon::publishItemChange(ItemId id) {
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", id, menu_.properties(id, {}));
  wv_tray_dbusmenu_emit_items_properties_updated(menuBus_.get(), g_variant_builder_end(&updated),
                                                 g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0));
  publishLayout();
}

void StatusIcon::setIcon(const wv::icon::Icon& icon) {
  // The folder lies under the user's runtime directory, e.g. /run/user/1000/wrenvale-app/icons. If
  // the theme cannot be written, the theme path is set to empty, which also clears an earlier one.
  GStr base(g_build_filename(g_get_user_runtime_dir(), "wrenvale-app", "icons", nullptr));
  auto themePath = writeIconTheme(icon, base.get());
  // Hosts that take the pixels still show it; those that only look the name
  // up find it where the package installed it, if anywhere.
  if (!themePath)
    logLine("tray: icon folder: " + themePath.error().message + " (the icon goes as pixels only)");
  wv_tray_status_notifier_item_set_icon_theme_path(item_.get(), themePath.value_or("").c_str());
  wv_tray_status_notifier_item_set_icon_pixmap(item_.get(), pixmaps(icon));
  // Signalled once both properties are set, so a host that reads them on the signal gets a
  // matching pair.
  wv_tray_status_notifier_item_emit_new_icon(item_.get());
}

// Takes no mu_: the title lives in the skeleton, which has its own lock.
void StatusIcon::setTitle(const std::string& title) {
  wv_tray_status_notifier_item_set_title(item_.get(), title.c_str());
  wv_tray_status_notifier_item_emit_new_title(item_.get());
}

void StatusIcon::setTooltip(const std::string& tooltip) {
  wv_tray_status_notifier_item_set_tool_tip(item_.get(), toolTip(tooltip));
  wv_tray_status_notifier_item_emit_new_tool_tip(item_.get());
}

// mu_ stays held through the signal, so revisions are announced in the order the changes were
// made.
ItemId StatusIcon::addMenuItem(const std::string& title, const std::string& tooltip) {
  std::lock_guard lock(mu_);
  ItemId id = menu_.addItem(title, tooltip);
  publishLayout();
  return id;
}

void StatusIcon::addSeparator() {
  std::lock_guard lock(mu_);
  menu_.addSeparator();
  publishLayout();
}

// Hosts are signalled only if the menu returns true; on false nothing is sent. disableItem(),
// hideItem() and showItem() follow the same rule.
void StatusIcon::setItemTitle(ItemId id, const std::string& title) {
  std::lock_guard lock(mu_);
  if (menu_.setLabel(id, title)) publishItemChange(id);
}

void StatusIcon::disableItem(ItemId id) {
  std::lock_guard lock(mu_);
  if (menu_.setEnabled(id, false)) publishItemChange(id);
}

void StatusIcon::hideItem(ItemId id) {
  std::lock_guard lock(mu_);
  if (menu_.setVisible(id, false)) publishItemChange(id);
}

void StatusIcon::showItem(ItemId id) {
  std::lock_guard lock(mu_);
  if (menu_.setVisible(id, true)) publishItemChange(id);
}

void StatusIcon::setPrimaryActivation(Activation op) {
  std::lock_guard lock(mu_);
  activate_ = std::move(op);
}

void StatusIcon::setMenuClick(Click op) {
  std::lock_guard lock(mu_);
  click_ = std::move(op);
}

// Reached through a task that menuAccess_ posts, since the click comes in with mu_ held and this
// locks it again.
void StatusIcon::runClick(ItemId id) {
  Click click;
  {
    std::lock_guard lock(mu_);
    click = click_;
  }
  if (click) click(id);
}

std::string StatusIcon::takeActivationToken() {
  std::lock_guard lock(mu_);
  return useToken(token_, TokenClock::now(), tokenLife_);
}

}  // namespace wv::tray
