#include "app/tray/statusicon.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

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

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)XML";

GDBusNodeInfo* introspection() {
  // Parsed once and kept for the life of the process.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

std::vector<std::string> stringList(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  const char* s;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

void replyNoSuchItem(GDBusMethodInvocation* inv, int id) {
  g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

gboolean quitLoop(gpointer loop) noexcept {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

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

  static void itemMethod(StatusIcon& s, const char* method, GDBusMethodInvocation* inv) {
    g_dbus_method_invocation_return_value(inv, nullptr);
    // The menu is published through /MenuBar, so hosts show it themselves:
    // ContextMenu, SecondaryActivate and Scroll have nothing to add.
    if (std::strcmp(method, "Activate") != 0) return;
    Operation activate;
    {
      std::lock_guard lock(s.mu_);
      activate = s.activate_;
    }
    if (activate) activate();
  }

  // A click on an item reaches the program; other events ("opened",
  // "closed", "hovered") need nothing.
  static void deliverEventLocked(StatusIcon& s, int id, const char* eventId) {
    if (std::strcmp(eventId, "clicked") == 0 && s.menu_.clickable(id)) s.clicks_.trySend(id);
  }

  static void menuMethod(StatusIcon& s, const char* method, GVariant* params, GDBusMethodInvocation* inv) {
    std::lock_guard lock(s.mu_);
    if (std::strcmp(method, "GetLayout") == 0) {
      gint32 parent, depth;
      GVariant* names;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      GVar namesOwned(names);
      auto layout = s.menu_.layout(parent, depth, stringList(names));
      if (!layout) return replyNoSuchItem(inv, parent);
      g_dbus_method_invocation_return_value(inv,
                                            g_variant_new("(u@(ia{sv}av))", s.menu_.revision(), *layout));
    } else if (std::strcmp(method, "GetGroupProperties") == 0) {
      GVariant *idsV, *names;
      g_variant_get(params, "(@ai@as)", &idsV, &names);
      GVar idsOwned(idsV), namesOwned(names);
      gsize n = 0;
      const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(idsV, &n, sizeof(gint32)));
      std::vector<ItemId> wanted(ids, ids + n);
      if (wanted.empty())
        for (ItemId id = kRootId; s.menu_.exists(id); ++id) wanted.push_back(id);
      auto nameList = stringList(names);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      for (ItemId id : wanted)
        if (s.menu_.exists(id)) g_variant_builder_add(&b, "(i@a{sv})", id, s.menu_.properties(id, nameList));
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (std::strcmp(method, "GetProperty") == 0) {
      gint32 id;
      const char* name;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!s.menu_.exists(id)) return replyNoSuchItem(inv, id);
      GVar props(g_variant_ref_sink(s.menu_.properties(id, {name})));
      GVariant* value = g_variant_lookup_value(props.get(), name, nullptr);
      if (!value)
        return g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "menu item %d has no property %s", id, name);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@v)", g_variant_new_variant(value)));
      g_variant_unref(value);
    } else if (std::strcmp(method, "Event") == 0) {
      gint32 id;
      const char* eventId;
      g_variant_get(params, "(i&svu)", &id, &eventId, nullptr, nullptr);
      if (!s.menu_.exists(id)) return replyNoSuchItem(inv, id);
      deliverEventLocked(s, id, eventId);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (std::strcmp(method, "EventGroup") == 0) {
      GVariantIter* it;
      g_variant_get(params, "(a(isvu))", &it);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id;
      const char* eventId;
      std::size_t total = 0, failed = 0;
      while (g_variant_iter_next(it, "(i&svu)", &id, &eventId, nullptr, nullptr)) {
        ++total;
        if (s.menu_.exists(id)) {
          deliverEventLocked(s, id, eventId);
        } else {
          ++failed;
          g_variant_builder_add(&errors, "i", id);
        }
      }
      g_variant_iter_free(it);
      if (total > 0 && failed == total) {
        g_variant_builder_clear(&errors);
        return g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "no menu item for any of the events");
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
    } else if (std::strcmp(method, "AboutToShow") == 0) {
      gint32 id;
      g_variant_get(params, "(i)", &id);
      if (!s.menu_.exists(id)) return replyNoSuchItem(inv, id);
      // Every change is published when it happens, so nothing is ever stale.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (std::strcmp(method, "AboutToShowGroup") == 0) {
      GVariant* idsV;
      g_variant_get(params, "(@ai)", &idsV);
      GVar idsOwned(idsV);
      gsize n = 0;
      const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(idsV, &n, sizeof(gint32)));
      GVariantBuilder updates, errors;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      for (gsize i = 0; i < n; ++i)
        if (!s.menu_.exists(ids[i])) g_variant_builder_add(&errors, "i", ids[i]);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &updates, &errors));
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
    }
  }

  static void methodCall(GDBusConnection*, const char*, const char*, const char* iface, const char* method,
                         GVariant* params, GDBusMethodInvocation* inv, gpointer data) noexcept {
    auto& s = *static_cast<StatusIcon*>(data);
    if (std::strcmp(iface, kItemInterface) == 0)
      itemMethod(s, method, inv);
    else
      menuMethod(s, method, params, inv);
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
                           G_DBUS_CALL_FLAGS_NONE, 5000, s.cancel_, registered, nullptr);
  }
};

StatusIcon::StatusIcon()
    : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)), cancel_(g_cancellable_new()) {}

StatusIcon::~StatusIcon() {
  end();
  g_object_unref(cancel_);
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

void StatusIcon::registerOps(Operation ready, Operation exit) {
  std::lock_guard lock(mu_);
  ready_ = std::move(ready);
  exit_ = std::move(exit);
}

void StatusIcon::start() {
  std::lock_guard lock(mu_);
  if (ended_ || thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void StatusIcon::run() {
  g_main_context_push_thread_default(ctx_);
  GError* raw = nullptr;
  GStr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel_, &raw));
  GObj<GDBusConnection> conn;
  if (address)
    conn.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, &raw));
  GErr err(raw);
  if (!conn) {
    if (!g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
      logLine(std::string("tray: cannot reach the session bus: ") + (err ? err->message : "no address"));
    g_main_context_pop_thread_default(ctx_);
    return;
  }

  static const GDBusInterfaceVTable kVtable{Glue::methodCall, Glue::getProperty, nullptr, {}};
  GDBusNodeInfo* info = introspection();
  guint itemReg = g_dbus_connection_register_object(conn.get(), kItemPath,
                                                    g_dbus_node_info_lookup_interface(info, kItemInterface),
                                                    &kVtable, this, nullptr, nullptr);
  guint menuReg = g_dbus_connection_register_object(conn.get(), kMenuPath,
                                                    g_dbus_node_info_lookup_interface(info, kMenuInterface),
                                                    &kVtable, this, nullptr, nullptr);
  Operation ready;
  {
    std::lock_guard lock(mu_);
    conn_ = conn.get();
    busName_ = g_dbus_connection_get_unique_name(conn.get());
    ready = ready_;
  }
  if (ready) ready();

  guint watch = g_bus_watch_name_on_connection(conn.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               Glue::watcherAppeared, nullptr, this, nullptr);
  g_main_loop_run(loop_);

  g_bus_unwatch_name(watch);
  {
    std::lock_guard lock(mu_);
    conn_ = nullptr;
  }
  g_dbus_connection_unregister_object(conn.get(), itemReg);
  g_dbus_connection_unregister_object(conn.get(), menuReg);
  // Closing does not flush: replies already handed to GDBus (such as the one
  // to the very click on "Close") must reach the host first.
  g_dbus_connection_flush_sync(conn.get(), nullptr, nullptr);
  g_dbus_connection_close_sync(conn.get(), nullptr, nullptr);
  // Let the cancelled calls finish here rather than in a context nobody runs.
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx_);
}

void StatusIcon::end() {
  Operation exit;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    exit = std::move(exit_);
  }
  if (thread_.joinable()) {
    g_cancellable_cancel(cancel_);
    // An idle source rather than a direct quit: it cannot be lost if the
    // loop has not started running yet.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, quitLoop, loop_, nullptr);
    g_source_attach(idle, ctx_);
    g_source_unref(idle);
    thread_.join();
  }
  if (exit) exit();
}

std::string StatusIcon::busName() const {
  std::lock_guard lock(mu_);
  return busName_;
}

void StatusIcon::emitItemSignal(const char* name) {
  if (conn_) g_dbus_connection_emit_signal(conn_, nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
}

void StatusIcon::publishLayout() {
  if (conn_)
    g_dbus_connection_emit_signal(conn_, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", menu_.revision(), kRootId), nullptr);
}

void StatusIcon::publishItemChange(ItemId id) {
  if (!conn_) return;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", id, menu_.properties(id, {}));
  g_dbus_connection_emit_signal(conn_, nullptr, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
                                g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
  publishLayout();
}

std::string iconThemeIndex(std::span<const ThemeIcon> sizes) {
  std::string dirs, sections;
  for (const auto& icon : sizes) {
    const std::string n = std::to_string(icon.size);
    const std::string dir = n + "x" + n + "/apps";
    dirs += (dirs.empty() ? "" : ",") + dir;
    sections += "\n[" + dir + "]\nSize=" + n + "\nContext=Applications\nType=Threshold\n";
  }
  return "[Icon Theme]\nName=Hicolor\nComment=Wrenvale's tray icon\nDirectories=" + dirs + "\n" + sections;
}

Result<std::string> writeIconTheme(const Icon& icon, const std::string& base) {
  // Each file is written to a temporary file and renamed over, so a link
  // planted at the path is replaced, never followed.
  auto write = [](const std::string& dir, const char* name, const void* data,
                  std::size_t size) -> Result<void> {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return failErrno("mkdir " + dir, errno);
    GStr file(g_build_filename(dir.c_str(), name, nullptr));
    GError* raw = nullptr;
    if (!g_file_set_contents(file.get(), static_cast<const char*>(data), static_cast<gssize>(size), &raw)) {
      GErr err(raw);
      return fail(err->message);
    }
    return {};
  };
  GStr theme(g_build_filename(base.c_str(), "hicolor", nullptr));
  const std::string fileName = std::string(kIconName) + ".png";
  for (const auto& size : icon.sizes) {
    const std::string n = std::to_string(size.size);
    GStr dir(g_build_filename(theme.get(), (n + "x" + n).c_str(), "apps", nullptr));
    if (auto r = write(dir.get(), fileName.c_str(), size.png, size.pngSize); !r)
      return std::unexpected(r.error());
  }
  // Hosts read a theme only through its index, which names the size folders.
  const std::string index = iconThemeIndex(icon.sizes);
  if (auto r = write(theme.get(), "index.theme", index.data(), index.size()); !r)
    return std::unexpected(r.error());
  return base;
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

void StatusIcon::setPrimaryActivation(Operation op) {
  std::lock_guard lock(mu_);
  activate_ = std::move(op);
}

}  // namespace wv::tray
