#include "app/notify/notifier.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/activation/token.h"
#include "common/bus/bus.h"
#include "common/log.h"

namespace wv::app {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Wrenvale";
// A service that takes longer than this to answer one call is not there.
constexpr int kCallLimitMs = 5000;

// A text as D-Bus carries it: the error texts we show can hold bytes of a
// tool's output that are no UTF-8.
std::string utf8(const std::string& text) {
  GStr valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  return valid.get();
}

// Notify's hints (a floating value).
GVariant* notifyHints(Urgency urgency) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(guchar(urgency)));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  return g_variant_builder_end(&hints);
}

// A proxy with calls bounded by kCallLimitMs, or nullptr and `error`.
GObj<WvNotifyNotifications> proxyFor(GDBusConnection* bus, const char* name, GDBusProxyFlags flags,
                                     GCancellable* cancel, GError** error) {
  GObj<WvNotifyNotifications> proxy(wv_notify_notifications_proxy_new_sync(
      bus, GDBusProxyFlags(flags | G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES), name, kPath, cancel, error));
  if (proxy) g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(proxy.get()), kCallLimitMs);
  return proxy;
}

}  // namespace

NotifyTexts notifyTexts(const Notice& notice, bool serviceShowsActions) {
  const bool withActions = !notice.actions.empty() && serviceShowsActions;
  NotifyTexts texts{utf8(notice.icon),
                    utf8(notice.title),
                    utf8(!notice.actions.empty() && !withActions ? notice.fallbackBody : notice.body),
                    {}};
  if (withActions)
    for (const auto& action : notice.actions) {
      texts.actions.push_back(utf8(action.key));
      texts.actions.push_back(utf8(action.label));
    }
  return texts;
}

bool showsActions(const gchar* const* capabilities) {
  return capabilities && g_strv_contains(capabilities, "actions");
}

Notifier::Notifier() : cancel_(g_cancellable_new()) {}

Notifier::~Notifier() {
  // A call under way returns at once; then the waits go, so no answer that
  // is still queued finds an action to run.
  g_cancellable_cancel(cancel_.get());
  loop_.invoke([this] { dropConnection(); });
  loop_.stop();
}

void Notifier::show(Notice notice) {
  loop_.post([this, notice = std::move(notice)] { send(notice); });
}

void Notifier::send(const Notice& notice) {
  GError* raw = nullptr;
  WvNotifyNotifications* service = this->service(&raw);
  g_auto(GStrv) capabilities = nullptr;
  const bool answers = service && wv_notify_notifications_call_get_capabilities_sync(service, &capabilities,
                                                                                     cancel_.get(), &raw);
  const bool withActions = answers && !notice.actions.empty() && showsActions(capabilities);
  // The notification goes to the service that owns the name now, by its
  // unique name (see shower_).
  GStr owner;
  if (answers) owner = bus::nameOwner(bus_.get(), kName, cancel_.get(), &raw);
  WvNotifyNotifications* shower = owner ? this->shower(owner.get(), &raw) : nullptr;
  guint32 id = 0;
  bool shown = false;
  if (shower) {
    const NotifyTexts texts = notifyTexts(notice, withActions);
    std::vector<const gchar*> actions;
    for (const auto& text : texts.actions) actions.push_back(text.c_str());
    actions.push_back(nullptr);
    shown = wv_notify_notifications_call_notify_sync(
        shower, kAppName, 0, texts.icon.c_str(), texts.summary.c_str(), texts.body.c_str(), actions.data(),
        notifyHints(notice.urgency), -1, &id, cancel_.get(), &raw);
  }
  if (!shown) {
    GErr error(raw);
    if (g_cancellable_is_cancelled(cancel_.get())) return;
    // No capabilities: no bus, or no service on it.
    logLine(answers ? "notifications: “" + notice.title + "” not shown: " + error->message
                    : "notifications: no notification service answers, so “" + notice.title +
                          "” is not shown (" + error->message + ")");
    return;
  }
  if (withActions) waiting_.insert_or_assign(id, Waiting{notice.actions, {}});
}

WvNotifyNotifications* Notifier::service(GError** error) {
  if (bus_ && !g_dbus_connection_is_closed(bus_.get())) return service_.get();
  // A bus that went away took its notifications and their waits with it.
  dropConnection();
  // A connection of our own: its signals come to this thread, and the bus
  // going away does not end the program as with the shared one.
  auto bus = bus::connectSession(cancel_.get());
  if (!bus) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, bus.error().message.c_str());
    return nullptr;
  }
  // The bus starts the service at the first call, not before it.
  GObj<WvNotifyNotifications> service =
      proxyFor(bus->get(), kName,
               GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
                               G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION),
               cancel_.get(), error);
  if (!service) return nullptr;
  bus_ = std::move(*bus);
  service_ = std::move(service);
  g_signal_connect(service_.get(), "notify::g-name-owner", G_CALLBACK(onOwnerChanged), this);
  return service_.get();
}

WvNotifyNotifications* Notifier::shower(const char* owner, GError** error) {
  if (shower_ && std::strcmp(g_dbus_proxy_get_name(G_DBUS_PROXY(shower_.get())), owner) == 0)
    return shower_.get();
  dropShower();
  shower_ = proxyFor(bus_.get(), owner, G_DBUS_PROXY_FLAGS_NONE, cancel_.get(), error);
  if (!shower_) return nullptr;
  g_signal_connect(shower_.get(), "notification-closed", G_CALLBACK(onClosed), this);
  g_signal_connect(shower_.get(), "activation-token", G_CALLBACK(onToken), this);
  g_signal_connect(shower_.get(), "action-invoked", G_CALLBACK(onAction), this);
  return shower_.get();
}

// What an owner showed went with it.
void Notifier::dropShower() {
  waiting_.clear();
  if (shower_) g_signal_handlers_disconnect_by_data(shower_.get(), this);
  shower_.reset();
}

void Notifier::dropConnection() {
  dropShower();
  if (service_) g_signal_handlers_disconnect_by_data(service_.get(), this);
  service_.reset();
  bus_.reset();
}

// The service went or another took its place. Only a change away from the
// owner that shows ours ends their waits: the change that announced the
// service's start (activated by our own call) may be heard only after our
// notification was shown by it.
void Notifier::onOwnerChanged(GObject* service, GParamSpec*, gpointer self) noexcept {
  auto& notifier = *static_cast<Notifier*>(self);
  GStr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)));
  if (notifier.shower_ &&
      g_strcmp0(g_dbus_proxy_get_name(G_DBUS_PROXY(notifier.shower_.get())), owner.get()) != 0)
    notifier.dropShower();
}

void Notifier::onClosed(WvNotifyNotifications*, guint id, guint, gpointer self) noexcept {
  static_cast<Notifier*>(self)->waiting_.erase(id);
}

// The service sends the token just before the action it belongs to.
void Notifier::onToken(WvNotifyNotifications*, guint id, const gchar* token, gpointer self) noexcept {
  auto& waiting = static_cast<Notifier*>(self)->waiting_;
  auto it = waiting.find(id);
  if (it != waiting.end()) it->second.token = activationTokenOK(token) ? token : "";
}

void Notifier::onAction(WvNotifyNotifications*, guint id, const gchar* key, gpointer self) noexcept {
  auto& waiting = static_cast<Notifier*>(self)->waiting_;
  auto it = waiting.find(id);
  if (it == waiting.end()) return;
  auto action = std::ranges::find(it->second.actions, std::string_view(key), &NoticeAction::key);
  if (action == it->second.actions.end()) return;
  // One choice per notification: whatever the service sends after it is
  // not the user's.
  const ActionFn run = std::move(action->run);
  const std::string token = std::move(it->second.token);
  waiting.erase(it);
  run(token);
}

}  // namespace wv::app
