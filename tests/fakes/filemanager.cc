/*
 * Serves org.freedesktop.FileManager1 on the bus at the given address and keeps the arguments of
 * each ShowItems call. The constructor exports the object and then claims the bus name. From then
 * on GDBus hands calls to onMethod, which appends to calls_ under mu, and tests read a copy
 * through calls().
 */
#include "tests/fakes/filemanager.h"

#include <stdexcept>
#include <string_view>
#include <utility>

namespace wv::test {
namespace {

constexpr const char* kXml = R"XML(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

}  // namespace

FakeFileManager::FakeFileManager(const std::string& address) : BusPeer(address) {
  // The object is exported before the name is claimed, so a client that sees the name owned finds
  // its methods answering.
  onThread([this] {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kVtable{onMethod, nullptr, nullptr, {}};
    objectId_ = g_dbus_connection_register_object(conn(), "/org/freedesktop/FileManager1",
                                                  info->interfaces[0], &kVtable, this, nullptr, nullptr);
  });
  GVar reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* DO_NOT_QUEUE */));
  // Stays 0 when the call fails. 1 means this connection owns the name; a name already taken gives
  // 3, since queueing is refused.
  guint32 result = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &result);
  if (result != 1) throw std::runtime_error("the stand-in file manager could not own its name");
}

FakeFileManager::~FakeFileManager() {
  onThread([this] { g_dbus_connection_unregister_object(conn(), objectId_); });
}

void FakeFileManager::onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* params, GDBusMethodInvocation* inv, gpointer data) noexcept {
  auto* self = static_cast<FakeFileManager*>(data);
  if (std::string_view(method) == "ShowItems") {
    ShowItemsCall call;
    GVariantIter* uris = nullptr;
    const char* startupId = nullptr;
    // The array comes as an iterator that must be freed; the &s strings point into params, so they
    // are copied.
    g_variant_get(params, "(as&s)", &uris, &startupId);
    const char* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startupId = startupId;
    std::lock_guard lock(self->mu);
    self->calls_.push_back(std::move(call));
  }
  // ShowFolders and ShowItemProperties get the same empty reply but leave no record.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

std::vector<ShowItemsCall> FakeFileManager::calls() const {
  std::lock_guard lock(mu);
  return calls_;
}

}  // namespace wv::test
