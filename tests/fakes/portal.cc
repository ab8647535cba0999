/*
 * Answers the portal's global shortcuts requests on a test bus as each test prescribes, and sends
 * the signals a desktop would send by itself. CreateSession and BindShortcuts go from onMethod to
 * request(), which records the call, picks the answer for that method and replies, usually with a
 * Response signal afterwards; other methods are recorded and get an empty reply. Recorded calls,
 * answers, the last session and the waiting silent request are shared with the test under mu. The
 * registration ids are used on the bus thread, so test-side methods reach them through onThread.
 */
#include "tests/fakes/portal.h"

#include <cstring>
#include <stdexcept>

#include "tests/support/desktop.h"

namespace wv::test {
namespace {

// The interfaces are picked by position: 0 is GlobalShortcuts, 1 the Registry and 2 the Session,
// so their order here must hold.
constexpr const char* kPortalXml = R"XML(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
  </interface>
</node>)XML";

GDBusNodeInfo* nodeInfo() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  return info;
}

// The same interface without its "version" property.
GDBusInterfaceInfo* shortcutsWithoutVersion() {
  static GDBusInterfaceInfo* info = [] {
    // A shallow copy: methods and signals are still those of the parsed description, and only the
    // property list is swapped for an empty one.
    auto* copy = g_new0(GDBusInterfaceInfo, 1);
    *copy = *nodeInfo()->interfaces[0];
    // A count of -1 marks the description as static, so GDBus never frees it or the arrays it
    // shares with the parsed one.
    copy->ref_count = -1;
    static GDBusPropertyInfo* none[] = {nullptr};
    copy->properties = none;
    return copy;
  }();
  return info;
}

// Builds the path the caller can work out beforehand, letting it subscribe before it calls. The
// leading colon goes and dots become underscores: sender ":1.42" with token "t1" gives a path
// ending in "request/1_42/t1".
std::string requestPathFor(const char* sender, const std::string& token) {
  std::string name = sender + 1;
  for (char& c : name)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
}

}  // namespace

FakePortal::FakePortal(const std::string& address, bool withVersion,
                       std::map<std::string, PortalAnswer> answers)
    : BusPeer(address), withVersion_(withVersion), answers_(std::move(answers)) {
  // answers_ is already filled by the initialisers and the name is claimed last, so even the first
  // call gets its prescribed answer.
  onThread([this] {
    static const GDBusInterfaceVTable kVtable{onMethod, onProperty, nullptr, {}};
    GDBusInterfaceInfo* shortcuts = withVersion_ ? nodeInfo()->interfaces[0] : shortcutsWithoutVersion();
    // GlobalShortcuts goes first, because withdrawShortcuts() and offerShortcuts() rely on its id
    // being objects_[0].
    for (GDBusInterfaceInfo* iface : {shortcuts, nodeInfo()->interfaces[1]})
      objects_.push_back(g_dbus_connection_register_object(conn(), "/org/freedesktop/portal/desktop", iface,
                                                           &kVtable, this, nullptr, nullptr));
  });
  GVar reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* DO_NOT_QUEUE */));
  guint32 result = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &result);
  if (result != 1) throw std::runtime_error("the stand-in portal could not own its name");
}

FakePortal::~FakePortal() {
  onThread([this] {
    // An id of 0 means there is nothing to remove, as after withdrawShortcuts().
    for (guint id : objects_)
      if (id) g_dbus_connection_unregister_object(conn(), id);
    for (const auto& [path, id] : sessionObjects_) g_dbus_connection_unregister_object(conn(), id);
  });
}

// Applies to later requests only, since request() copies the answer when the call arrives. Only
// CreateSession and BindShortcuts look here.
void FakePortal::answer(const std::string& method, PortalAnswer a) {
  std::lock_guard lock(mu);
  answers_[method] = a;
}

void FakePortal::withdrawShortcuts() {
  // The name and the Registry stay in place, so only calls to GlobalShortcuts fail meanwhile.
  onThread([this] {
    g_dbus_connection_unregister_object(conn(), objects_[0]);
    objects_[0] = 0;
  });
}

void FakePortal::offerShortcuts() {
  // Call this only after withdrawShortcuts(): GDBus refuses to register the same interface twice
  // on one path and returns 0, which would overwrite the live id.
  onThread([this] {
    static const GDBusInterfaceVTable kVtable{onMethod, onProperty, nullptr, {}};
    GDBusInterfaceInfo* shortcuts = withVersion_ ? nodeInfo()->interfaces[0] : shortcutsWithoutVersion();
    objects_[0] = g_dbus_connection_register_object(conn(), "/org/freedesktop/portal/desktop", shortcuts,
                                                    &kVtable, this, nullptr, nullptr);
  });
}

void FakePortal::emitShortcut(bool activated, const std::string& id) {
  std::string session = lastSession();
  // The signal's first value must be a valid object path, which an empty string is not, so without
  // a session a path belonging to none is sent.
  if (session.empty()) session = "/org/freedesktop/portal/desktop/session/none";
  onThread([&] {
    g_dbus_connection_emit_signal(conn(), nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.GlobalShortcuts",
                                  activated ? "Activated" : "Deactivated",
                                  g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64(0),
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
  });
}

namespace {

// The a(sa{sv}) list of the shortcuts a desktop says it bound.
GVariant* shortcutList(bool withTalk) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  if (withTalk) {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&list, "(sa{sv})", "talk", &opts);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

// The session handle is left out when there is no session, while "shortcuts" is present in every
// answer, even with a non-zero code. The emission takes over the floating result.
GVariant* FakePortal::responseBody(const PortalAnswer& a, const std::string& session) {
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (!session.empty())
    g_variant_builder_add(
        &results, "{sv}", "session_handle",
        a.sessionAsPath ? g_variant_new_object_path(session.c_str()) : g_variant_new_string(session.c_str()));
  g_variant_builder_add(&results, "{sv}", "shortcuts", shortcutList(a.listTalk));
  return g_variant_new("(ua{sv})", a.code, &results);
}

bool FakePortal::answerSilent(PortalAnswer a) {
  std::pair<std::string, std::string> to;
  {
    std::lock_guard lock(mu);
    // Swapping empties silent_, so a request is answered at most once and a second call returns
    // false. The lock ends before onThread because handlers on that thread need mu too.
    to.swap(silent_);
  }
  if (to.first.empty()) return false;
  onThread([&] {
    g_dbus_connection_emit_signal(conn(), to.first.c_str(), to.second.c_str(),
                                  "org.freedesktop.portal.Request", "Response", responseBody(a, {}), nullptr);
  });
  return true;
}

// Needs a session to exist already, since its path goes into the signal as it stands.
void FakePortal::emitShortcutsChanged(bool withTalk) {
  std::string session = lastSession();
  onThread([&] {
    g_dbus_connection_emit_signal(
        conn(), nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
        "ShortcutsChanged", g_variant_new("(o@a(sa{sv}))", session.c_str(), shortcutList(withTalk)), nullptr);
  });
}

void FakePortal::closeLastSession() {
  // lastSession_ is not cleared, so a later emitShortcut() still names the ended session, which
  // lets a test send a late signal for it.
  std::string session = lastSession();
  onThread([&] {
    g_dbus_connection_emit_signal(
        conn(), nullptr, session.c_str(), "org.freedesktop.portal.Session", "Closed",
        g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr);
    // The object goes only after the signal has been sent from it. A session the client has
    // already closed is no longer in the map, and then only the signal is sent.
    if (auto it = sessionObjects_.find(session); it != sessionObjects_.end()) {
      g_dbus_connection_unregister_object(conn(), it->second);
      sessionObjects_.erase(it);
    }
  });
}

std::vector<PortalCall> FakePortal::calls() const {
  std::lock_guard lock(mu);
  std::vector<PortalCall> out;
  // Each copied entry takes its own reference to the parameters, so it stays valid apart from the
  // stored list.
  for (const auto& c : calls_)
    out.push_back(
        {c.method, c.sender, c.token, c.path, GVar(c.params ? g_variant_ref(c.params.get()) : nullptr)});
  return out;
}

std::vector<PortalCall> FakePortal::calls(const std::string& method) const {
  std::vector<PortalCall> out;
  for (auto& c : calls())
    if (c.method == method) out.push_back(std::move(c));
  return out;
}

// Counts calls since the portal started, not since the last wait: to wait for a second
// BindShortcuts, pass 2.
bool FakePortal::waitForCalls(const std::string& method, std::size_t n) const {
  return waitFor([&] { return calls(method).size() >= n; });
}

std::string FakePortal::lastSession() const {
  std::lock_guard lock(mu);
  return lastSession_;
}

void FakePortal::onMethod(GDBusConnection*, const char* sender, const char* path, const char*,
                          const char* method, GVariant* params, GDBusMethodInvocation* inv,
                          gpointer data) noexcept {
  auto* self = static_cast<FakePortal*>(data);
  std::string name = method;
  // These two record the call themselves, because they also need the token from its options.
  if (name == "CreateSession" || name == "BindShortcuts") return self->request(sender, name, params, inv);
  {
    std::lock_guard lock(self->mu);
    self->calls_.push_back({name, sender, "", path, GVar(g_variant_ref(params))});
  }
  // A client's Close removes just the session object it was called on and, unlike
  // closeLastSession(), sends no Closed signal.
  if (auto it = self->sessionObjects_.find(path); name == "Close" && it != self->sessionObjects_.end()) {
    g_dbus_connection_unregister_object(self->conn(), it->second);
    self->sessionObjects_.erase(it);
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* FakePortal::onProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                 GError** error, gpointer) noexcept {
  // Reached only when the full interface is registered; without the property in the description,
  // GDBus turns the read away itself.
  if (std::strcmp(name, "version") == 0) return g_variant_new_uint32(1);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void FakePortal::request(const char* sender, const std::string& method, GVariant* params,
                         GDBusMethodInvocation* inv) {
  // The options are the last argument of both methods: child 0 of CreateSession's one, child 3 of
  // BindShortcuts' four.
  GVar options(g_variant_get_child_value(params, g_variant_n_children(params) - 1));
  const char* token = "";
  g_variant_lookup(options.get(), "handle_token", "&s", &token);
  // A method with no entry in answers_ keeps these defaults: a Response with code 0.
  PortalAnswer a;
  std::string session;
  {
    std::lock_guard lock(mu);
    // Recorded before the mode is looked at, so refused and silent requests show up in calls() as
    // well.
    calls_.push_back({method, sender, token, "/org/freedesktop/portal/desktop", GVar(g_variant_ref(params))});
    if (auto it = answers_.find(method); it != answers_.end()) a = it->second;
    // A session is made only when a full Response will follow, whatever its code. The counter runs
    // across all senders: if the third session is for ":1.42", its path ends in "session/1_42/s3".
    if (method == "CreateSession" && a.mode == PortalAnswer::Mode::kRespond) {
      session = "/org/freedesktop/portal/desktop/session/" + std::string(sender + 1) + "/s" +
                std::to_string(++sessions_);
      for (char& c : session)
        if (c == '.') c = '_';
      lastSession_ = session;
    }
  }
  // A refused call gets neither a request path nor a Response.
  if (a.mode == PortalAnswer::Mode::kRefuse) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.Failed",
                                               "refused by the test");
    return;
  }
  std::string path = requestPathFor(sender, token);
  // The reply goes out ahead of the Response on the same connection, so the caller learns its
  // request path first.
  g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));

  if (a.mode == PortalAnswer::Mode::kSilent) {
    std::lock_guard lock(mu);
    // Just one silent request is remembered; a newer one takes the place of one still waiting.
    silent_ = {sender, path};
    return;
  }

  GVariant* body;
  if (a.mode == PortalAnswer::Mode::kOdd) {
    // One value where a Response normally carries a code and a dictionary, to show how a client
    // copes with a malformed body.
    body = g_variant_new("(u)", 0u);
  } else {
    // The session object is registered before the Response goes out, so the client can call Close
    // as soon as it has the handle.
    if (!session.empty()) {
      static const GDBusInterfaceVTable kVtable{onMethod, onProperty, nullptr, {}};
      sessionObjects_[session] = g_dbus_connection_register_object(
          conn(), session.c_str(), nodeInfo()->interfaces[2], &kVtable, this, nullptr, nullptr);
    }
    body = responseBody(a, session);
  }
  // Addressed to the caller alone, unlike the shortcut signals, which are broadcast. The emission
  // takes over the floating body.
  g_dbus_connection_emit_signal(conn(), sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                body, nullptr);
}

}  // namespace wv::test
