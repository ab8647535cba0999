/*
 * Opens private connections to a bus, through which a test can call programs, record their signals
 * or stand in for a service. Method calls block the calling thread, while callbacks arrive on the
 * peer's loop thread, so subscribing and registering go through onThread. Both sides meet in lists
 * guarded by mu, which must not be held across onThread: a callback waiting for it would block
 * that thread.
 */
#include "tests/support/buspeer.h"

#include <cstring>
#include <stdexcept>

#include "tests/support/desktop.h"

namespace wv::test {
namespace {

// GDBus checks incoming calls against this description, so the handlers below see just the
// methods, argument types and properties declared here.
constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

}  // namespace

BusPeer::BusPeer(const std::string& address) {
  GError* raw = nullptr;
  conn_.reset(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  GErr err(raw);
  if (!conn_) throw std::runtime_error(std::string("cannot reach the test bus: ") + err->message);
}

BusPeer::~BusPeer() {
  // Runs on the loop thread, so no callback is in progress during the close. It must precede stop,
  // because onThread needs a running loop.
  onThread([this] { g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr); });
  loop_.stop();
}

void BusPeer::onThread(std::function<void()> fn) { loop_.invoke(std::move(fn)); }

// Blocks the calling thread for at most 5000 ms, leaving the loop thread free for callbacks. A
// floating params is consumed, and *error is written on failure only.
GVar BusPeer::call(const std::string& dest, const std::string& path, const std::string& iface,
                   const std::string& method, GVariant* params, std::string* error) {
  GError* raw = nullptr;
  GVar reply(g_dbus_connection_call_sync(conn_.get(), dest.c_str(), path.c_str(), iface.c_str(),
                                         method.c_str(), params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                         nullptr, &raw));
  GErr err(raw);
  if (err && error) *error = err->message;
  return reply;
}

GVar BusPeer::property(const std::string& dest, const std::string& path, const std::string& iface,
                       const std::string& name) {
  GVar reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", iface.c_str(), name.c_str()));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return GVar(value);
}

bool BusPeer::nameHasOwner(const std::string& name) {
  GVar reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name.c_str()));
  // Stays FALSE when the call fails, which then looks the same as a name without an owner.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

void BusPeer::recordSignals(const std::string& sender, const std::string& iface) {
  // GDBus delivers signals in the main context of the thread that subscribes. Capturing by
  // reference works because onThread waits. Subscribing twice to the same pair records each signal
  // twice.
  onThread([&] {
    g_dbus_connection_signal_subscribe(conn_.get(), sender.c_str(), iface.c_str(), nullptr, nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
  });
}

void BusPeer::onSignal(GDBusConnection*, const char*, const char*, const char*, const char* member, GVariant*,
                       gpointer data) noexcept {
  auto* self = static_cast<BusPeer*>(data);
  std::lock_guard lock(self->mu);
  self->signals_.emplace_back(member);
}

std::vector<std::string> BusPeer::signals() const {
  std::lock_guard lock(mu);
  return signals_;
}

FakeWatcher::FakeWatcher(const std::string& address) : BusPeer(address) {
  // The object is registered before the name is requested, so a program that sees the name appear
  // can already call it.
  onThread([this] {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable kVtable{onMethod, onProperty, nullptr, {}};
    objectId_ = g_dbus_connection_register_object(conn(), "/StatusNotifierWatcher", info->interfaces[0],
                                                  &kVtable, this, nullptr, nullptr);
  });
  // Owned synchronously, so the name is on the bus when the constructor returns.
  GVar reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* DO_NOT_QUEUE */));
  guint32 result = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &result);
  // 1 means primary owner. With DO_NOT_QUEUE a name held by another connection gives 3, and a
  // failed call leaves 0, so both throw.
  if (result != 1) throw std::runtime_error("the stand-in watcher could not own its name");
}

FakeWatcher::~FakeWatcher() {
  // Handlers use registrations_, so the object goes while that member still exists; the base
  // destructor closes the connection afterwards.
  onThread([this] { g_dbus_connection_unregister_object(conn(), objectId_); });
}

void FakeWatcher::onMethod(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                           GVariant* params, GDBusMethodInvocation* inv, gpointer data) noexcept {
  auto* self = static_cast<FakeWatcher*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service;
    g_variant_get(params, "(&s)", &service);
    std::lock_guard lock(self->mu);
    // Items may name their bus name or an object path (then the sender is meant).
    self->registrations_.emplace_back(service[0] == '/' ? sender : service);
  }
  // Both methods get this empty reply, a host registration without being recorded. An item is
  // listed before its caller sees the reply.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* FakeWatcher::onProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                  GError**, gpointer data) noexcept {
  auto* self = static_cast<FakeWatcher*>(data);
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The remaining declared property is the item list. Giving the builder its type makes a list
  // without entries a valid empty array.
  std::lock_guard lock(self->mu);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& r : self->registrations_) g_variant_builder_add(&b, "s", r.c_str());
  return g_variant_builder_end(&b);
}

std::vector<std::string> FakeWatcher::registrations() const {
  std::lock_guard lock(mu);
  return registrations_;
}

// Repeated registrations count each time, and more than n also satisfies it.
bool FakeWatcher::waitForRegistrations(std::size_t n) const {
  return waitFor([&] { return registrations().size() >= n; });
}

}  // namespace wv::test
