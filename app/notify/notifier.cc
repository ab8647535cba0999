#include "app/notify/notifier.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/activation/token.h"
#include "common/log.h"

namespace wv::app {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Wrenvale";
// A service that takes longer than this to answer one call is not there.
constexpr int kCallLimitMs = 5000;

// A text as D-Bus carries it: the error texts we show can hold bytes of a
// tool's output that are no UTF-8.
GVariant* utf8(const std::string& text) {
  GStr valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  return g_variant_new_string(valid.get());
}

}  // namespace

GVariant* notifyArgs(const Notice& notice, bool serviceShowsActions) {
  const bool withActions = !notice.actions.empty() && serviceShowsActions;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (withActions)
    for (const auto& action : notice.actions) {
      g_variant_builder_add_value(&actions, utf8(action.key));
      g_variant_builder_add_value(&actions, utf8(action.label));
    }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(guchar(notice.urgency)));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  const std::string& body = !notice.actions.empty() && !withActions ? notice.fallbackBody : notice.body;
  return g_variant_new("(su@s@s@sasa{sv}i)", kAppName, 0u, utf8(notice.icon), utf8(notice.title), utf8(body),
                       &actions, &hints, -1);
}

bool showsActions(GVariant* capabilities) {
  GVar list(g_variant_get_child_value(capabilities, 0));
  GVariantIter it;
  g_variant_iter_init(&it, list.get());
  const char* capability = nullptr;
  while (g_variant_iter_next(&it, "&s", &capability))
    if (std::strcmp(capability, "actions") == 0) return true;
  return false;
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
  GDBusConnection* bus = connection(&raw);
  GVar capabilities, reply;
  if (bus)
    capabilities.reset(g_dbus_connection_call_sync(bus, kName, kPath, kInterface, "GetCapabilities", nullptr,
                                                   G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                   kCallLimitMs, cancel_.get(), &raw));
  const bool withActions = capabilities && !notice.actions.empty() && showsActions(capabilities.get());
  // The notification goes to the service that owns the name now, by its
  // unique name, so that the action is taken only from that very service: one
  // that replaces it knows nothing of ours and may reuse the id.
  GVar owner;
  if (capabilities)
    owner.reset(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner",
                                            g_variant_new("(s)", kName), G_VARIANT_TYPE("(s)"),
                                            G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancel_.get(), &raw));
  const char* ownerName = nullptr;
  if (owner) g_variant_get(owner.get(), "(&s)", &ownerName);
  if (owner)
    reply.reset(g_dbus_connection_call_sync(bus, ownerName, kPath, kInterface, "Notify",
                                            notifyArgs(notice, withActions), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, cancel_.get(), &raw));
  if (!reply) {
    GErr error(raw);
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // No capabilities: no bus, or no service on it.
    logLine(owner ? "notifications: “" + notice.title + "” not shown: " + error->message
                  : "notifications: no notification service answers, so “" + notice.title +
                        "” is not shown (" + error->message + ")");
    return;
  }
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  if (withActions) waiting_.insert_or_assign(id, Waiting{notice.actions, {}, ownerName});
}

GDBusConnection* Notifier::connection(GError** error) {
  if (bus_ && !g_dbus_connection_is_closed(bus_.get())) return bus_.get();
  // A bus that went away took its notifications and their waits with it.
  dropConnection();
  GStr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel_.get(), error));
  if (!address) return nullptr;
  // A connection of our own: its signals come to this thread, and the bus
  // going away does not end the program as with the shared one.
  bus_.reset(g_dbus_connection_new_for_address_sync(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel_.get(), error));
  if (!bus_) return nullptr;
  subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kName, kInterface, nullptr, kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, onSignalThunk, this, nullptr);
  ownerSubscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      kName, G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, this, nullptr);
  return bus_.get();
}

void Notifier::dropConnection() {
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  if (ownerSubscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), ownerSubscription_);
  subscription_ = ownerSubscription_ = 0;
  waiting_.clear();
  bus_.reset();
}

void Notifier::onSignalThunk(GDBusConnection*, const char* sender, const char*, const char*,
                             const char* member, GVariant* params, gpointer self) noexcept {
  static_cast<Notifier*>(self)->onSignal(sender, member, params);
}

// The service went or another took its place: what it showed went with it.
// Only the notifications of an owner that is not the new one are dropped:
// the change that announced the service's start (activated by our own call)
// may be heard only after our notification was shown by it.
void Notifier::onOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                              GVariant* params, gpointer self) noexcept {
  const char* newOwner = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(params, "(&s&s&s)", nullptr, nullptr, &newOwner);
  std::erase_if(static_cast<Notifier*>(self)->waiting_,
                [newOwner](const auto& entry) { return entry.second.owner != newOwner; });
}

void Notifier::onSignal(const char* sender, const char* member, GVariant* params) {
  guint32 id = 0;
  const char* text = nullptr;
  if (std::strcmp(member, "NotificationClosed") == 0 &&
      g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get_child(params, 0, "u", &id);
    waiting_.erase(id);
    return;
  }
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  g_variant_get(params, "(u&s)", &id, &text);
  auto it = waiting_.find(id);
  if (it == waiting_.end() || !sender || it->second.owner != sender) return;
  // The service sends the token just before the action it belongs to.
  if (std::strcmp(member, "ActivationToken") == 0) {
    it->second.token = activationTokenOK(text) ? text : "";
  } else if (std::strcmp(member, "ActionInvoked") == 0) {
    auto action = std::ranges::find(it->second.actions, std::string_view(text), &NoticeAction::key);
    if (action == it->second.actions.end()) return;
    // One choice per notification: whatever the service sends after it is
    // not the user's.
    const ActionFn run = std::move(action->run);
    const std::string token = std::move(it->second.token);
    waiting_.erase(it);
    run(token);
  }
}

}  // namespace wv::app
