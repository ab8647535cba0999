#include "app/tray/statusicon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "app/tray/dbusmenu_xml.h"
#include "app/tray/item_xml.h"
#include "app/tray/menumethods.h"
#include "common/gobj.h"
#include "common/log.h"

namespace wv::tray {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The interfaces, parsed once and kept for the life of the process.
GDBusInterfaceInfo* itemInterface() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return info->interfaces[0];
}
GDBusInterfaceInfo* menuInterface() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kDbusmenuXml, nullptr);
  return info->interfaces[0];
}

GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// The GDBus callbacks, with access to the icon's state. All of them run on
// the icon's thread.
struct StatusIcon::Glue {
  static GVariant* pixmapsLocked(const StatusIcon& s) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!s.iconArgb_.empty()) {
      GVariant* bytes =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.iconArgb_.data(), s.iconArgb_.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", s.iconWidth_, s.iconHeight_, bytes);
    }
    return g_variant_builder_end(&b);
  }

  static GVariant* itemProperty(StatusIcon& s, std::string_view name) {
    std::lock_guard lock(s.mu_);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(kIconName);
    if (name == "Title") return g_variant_new_string(s.title_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(kIconName);
    if (name == "IconPixmap") return pixmapsLocked(s);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return emptyPixmaps();
    if (name == "IconThemePath") return g_variant_new_string(s.iconThemePath_.c_str());
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), s.tooltip_.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  static GVariant* menuProperty(std::string_view name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  static GVariant* getProperty(GDBusConnection*, const char*, const char*, const char* iface,
                               const char* name, GError** error, gpointer data) noexcept {
    auto& s = *static_cast<StatusIcon*>(data);
    GVariant* v = std::strcmp(iface, kItemInterface) == 0 ? itemProperty(s, name) : menuProperty(name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  static void itemMethod(StatusIcon& s, std::string_view method, GVariant* params,
                         GDBusMethodInvocation* inv) {
    g_dbus_method_invocation_return_value(inv, nullptr);
    // The menu is published through /MenuBar, so hosts show it themselves:
    // ContextMenu, SecondaryActivate and Scroll have nothing to add.
    if (method == "ProvideXdgActivationToken") {
      const char* token;
      g_variant_get(params, "(&s)", &token);
      std::lock_guard lock(s.mu_);
      s.token_ = keepToken(token, TokenClock::now());
      return;
    }
    if (method != "Activate") return;
    Activation activate;
    {
      std::lock_guard lock(s.mu_);
      activate = s.activate_;
    }
    if (activate) activate(s.takeActivationToken());
  }

  static void methodCall(GDBusConnection*, const char*, const char*, const char* iface, const char* method,
                         GVariant* params, GDBusMethodInvocation* inv, gpointer data) noexcept {
    auto& s = *static_cast<StatusIcon*>(data);
    if (std::strcmp(iface, kItemInterface) == 0) return itemMethod(s, method, params, inv);
    std::lock_guard lock(s.mu_);
    answerMenuMethod(s.menu_, s.clicks_, method, params, inv);
  }

  static void registered(GObject* source, GAsyncResult* res, gpointer) noexcept {
    GError* raw = nullptr;
    GVar reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw));
    GErr err(raw);
    if (err && !g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
      logLine(std::string("tray: the tray host did not take the icon: ") + err->message);
  }

  // Hosts do not rescan the bus, so every new owner of the watcher (a panel
  // that started or restarted) gets the item registered again.
  static void watcherAppeared(GDBusConnection* conn, const char*, const char* owner, gpointer data) noexcept {
    auto& s = *static_cast<StatusIcon*>(data);
    g_dbus_connection_call(conn, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(conn)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, s.cancel_.get(), registered, nullptr);
  }
};

StatusIcon::StatusIcon(std::chrono::milliseconds tokenLife)
    : tokenLife_(tokenLife), cancel_(g_cancellable_new()) {}

StatusIcon::~StatusIcon() { end(); }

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
  loop_.post([this] { connect(); });
}

std::chrono::milliseconds reconnectDelay(int failures) {
  constexpr std::chrono::milliseconds kFirst{250}, kLongest{10000};
  std::chrono::milliseconds delay = kFirst;
  for (int i = 0; i < failures && delay < kLongest; ++i) delay *= 2;
  return std::min(delay, kLongest);
}

void StatusIcon::connect() {
  retry_.reset();
  GError* raw = nullptr;
  GStr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel_.get(), &raw));
  GObj<GDBusConnection> conn;
  if (address)
    conn.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_.get(), &raw));
  GErr err(raw);
  if (!conn) {
    if (g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (failures_ == 0 && !lost_)
      logLine(std::string("tray: cannot reach the session bus: ") + (err ? err->message : "no address") +
              " (the icon comes up once it is there)");
    retryAfter(reconnectDelay(failures_++));
    return;
  }
  publish(std::move(conn));
}

void StatusIcon::retryAfter(std::chrono::milliseconds delay) {
  retry_.reset(g_timeout_source_new(static_cast<guint>(delay.count())));
  g_source_set_callback(
      retry_.get(),
      [](gpointer data) noexcept -> gboolean {
        static_cast<StatusIcon*>(data)->connect();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(retry_.get(), loop_.context());
}

void StatusIcon::publish(GObj<GDBusConnection> conn) {
  static const GDBusInterfaceVTable kVtable{Glue::methodCall, Glue::getProperty, nullptr, {}};
  itemReg_ = g_dbus_connection_register_object(conn.get(), kItemPath, itemInterface(), &kVtable, this,
                                               nullptr, nullptr);
  menuReg_ = g_dbus_connection_register_object(conn.get(), kMenuPath, menuInterface(), &kVtable, this,
                                               nullptr, nullptr);
  closedId_ =
      g_signal_connect(conn.get(), "closed",
                       G_CALLBACK(+[](GDBusConnection*, gboolean, GError* error, gpointer data) noexcept {
                         static_cast<StatusIcon*>(data)->lose(error ? error->message : "closed");
                       }),
                       this);
  Operation ready;
  {
    std::lock_guard lock(mu_);
    conn_ = std::move(conn);
    busName_ = g_dbus_connection_get_unique_name(conn_.get());
    // The menu is built once; an item that comes back publishes it as it is.
    if (!readyRan_) ready = ready_;
    readyRan_ = true;
  }
  if (lost_) logLine("tray: the session bus is back; the icon is on it again");
  lost_ = false;
  failures_ = 0;
  if (ready) ready();
  watch_ = g_bus_watch_name_on_connection(connection(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          Glue::watcherAppeared, nullptr, this, nullptr);
}

GDBusConnection* StatusIcon::connection() {
  std::lock_guard lock(mu_);
  return conn_.get();
}

void StatusIcon::lose(const std::string& why) {
  logLine("tray: the session bus went away (" + why + "); the icon comes back with it");
  withdraw();
  lost_ = true;
  retryAfter(reconnectDelay(failures_++));
}

void StatusIcon::withdraw() {
  retry_.reset();
  GObj<GDBusConnection> conn;
  {
    std::lock_guard lock(mu_);
    conn = std::move(conn_);
  }
  if (!conn) return;
  if (watch_) g_bus_unwatch_name(std::exchange(watch_, 0));
  g_signal_handler_disconnect(conn.get(), std::exchange(closedId_, 0));
  g_dbus_connection_unregister_object(conn.get(), std::exchange(itemReg_, 0));
  g_dbus_connection_unregister_object(conn.get(), std::exchange(menuReg_, 0));
  if (g_dbus_connection_is_closed(conn.get())) return;
  // Closing does not flush: replies already handed to GDBus (such as the one
  // to the very click on "Close") must reach the host first.
  g_dbus_connection_flush_sync(conn.get(), nullptr, nullptr);
  g_dbus_connection_close_sync(conn.get(), nullptr, nullptr);
}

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
    g_cancellable_cancel(cancel_.get());
    loop_.invoke([this] {
      withdraw();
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

void StatusIcon::emitItemSignal(const char* name) {
  if (conn_)
    g_dbus_connection_emit_signal(conn_.get(), nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
}

void StatusIcon::publishLayout() {
  if (conn_)
    g_dbus_connection_emit_signal(conn_.get(), nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", menu_.revision(), kRootId), nullptr);
}

void StatusIcon::publishItemChange(ItemId id) {
  if (!conn_) return;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", id, menu_.properties(id, {}));
  g_dbus_connection_emit_signal(conn_.get(), nullptr, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
                                g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
  publishLayout();
}

void StatusIcon::setIcon(const Icon& icon) {
  // The file is written before the lock is taken: hosts may ask for
  // properties meanwhile.
  GStr base(g_build_filename(g_get_user_runtime_dir(), "wrenvale-app", "icons", nullptr));
  auto themePath = writeIconTheme(icon, base.get());
  // Hosts that take the pixels still show it; those that only look the name
  // up find it where the package installed it, if anywhere.
  if (!themePath)
    logLine("tray: icon folder: " + themePath.error().message + " (the icon goes as pixels only)");
  std::lock_guard lock(mu_);
  iconThemePath_ = themePath.value_or("");
  iconArgb_.assign(icon.argb, icon.argb + icon.argbSize);
  iconWidth_ = icon.width;
  iconHeight_ = icon.height;
  emitItemSignal("NewIcon");
}

void StatusIcon::setTitle(const std::string& title) {
  std::lock_guard lock(mu_);
  title_ = title;
  emitItemSignal("NewTitle");
}

void StatusIcon::setTooltip(const std::string& tooltip) {
  std::lock_guard lock(mu_);
  tooltip_ = tooltip;
  emitItemSignal("NewToolTip");
}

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

std::string StatusIcon::takeActivationToken() {
  std::lock_guard lock(mu_);
  return useToken(token_, TokenClock::now(), tokenLife_);
}

}  // namespace wv::tray
