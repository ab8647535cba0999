/*
 * Plays the desktop's notification service on a test bus, and sets up a default browser that logs
 * what it is asked to open. Notify calls arrive in onMethod, are unpacked by readNotify, numbered
 * and stored under mu, and tests fetch them with calls() or waitForCall(). In the other direction,
 * the signal methods all go through emit(), using the id of a stored call. The browser part is
 * separate: it works through files and environment variables and needs no bus.
 */
#include "tests/fakes/notifications.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "tests/support/desktop.h"

namespace wv::test {
namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// GDBus checks incoming calls against this description and refuses undeclared methods or wrong
// argument types itself, so readNotify can unpack its parameters without testing them.
constexpr const char* kXml = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

// Copies everything it keeps, so the result outlives params. The replaced id and the timeout are
// unpacked but not kept.
NotifyCall readNotify(GVariant* params) {
  NotifyCall call;
  const char *app, *icon, *title, *body;
  guint32 replaces = 0;
  gint32 timeout = 0;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  // The &s strings are borrowed from params; actions is a new iterator and hints a new reference,
  // both to be released here.
  g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints,
                &timeout);
  call.appName = app;
  call.icon = icon;
  call.title = title;
  call.body = body;
  const char* action;
  while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
  g_variant_iter_free(actions);
  GVar ownedHints(hints);
  const char* entry = nullptr;
  // The lookup succeeds only if the hint is present with exactly this type; otherwise the optional
  // stays empty, so a test can tell a missing urgency from urgency 0.
  if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktopEntry = entry;
  guchar urgency = 0;
  if (g_variant_lookup(hints, "urgency", "y", &urgency)) call.urgency = urgency;
  return call;
}

}  // namespace

FakeNotifications::FakeNotifications(const std::string& address, std::vector<std::string> capabilities)
    : BusPeer(address), capabilities_(std::move(capabilities)) {
  // Exported before the name is requested, so no client can find the service owned but without its
  // object.
  onThread([this] {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kVtable{onMethod, nullptr, nullptr, {}};
    objectId_ = g_dbus_connection_register_object(conn(), kPath, info->interfaces[0], &kVtable, this, nullptr,
                                                  nullptr);
  });
  GVar reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */));
  guint32 result = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &result);
  if (result != 1) throw std::runtime_error("the stand-in notification service could not own its name");
}

FakeNotifications::~FakeNotifications() {
  onThread([this] { g_dbus_connection_unregister_object(conn(), objectId_); });
}

void FakeNotifications::onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                 GVariant* params, GDBusMethodInvocation* inv, gpointer data) noexcept {
  auto* self = static_cast<FakeNotifications*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder caps;
    // The type is given up front so that an empty capability list still makes a valid array.
    // g_variant_new then consumes the builder.
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
    g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &caps));
  } else if (name == "Notify") {
    NotifyCall call = readNotify(params);
    std::lock_guard lock(self->mu);
    // Ids follow the order of calls: the first gets 1, the third 3, so id n is calls_[n - 1]. A
    // Notify that replaces an earlier one gets a new id too. The lock makes numbering and storing
    // one step.
    call.id = std::uint32_t(self->calls_.size() + 1);
    self->calls_.push_back(call);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", call.id));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
  } else {
    // CloseNotification ends up here: it gets an empty reply, and no NotificationClosed follows
    // unless the test calls close().
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

std::vector<NotifyCall> FakeNotifications::calls() const {
  std::lock_guard lock(mu);
  return calls_;
}

std::optional<NotifyCall> FakeNotifications::waitForCall(std::size_t n) const {
  // n must be at least 1, because n - 1 is the index. The list only grows, so the second copy
  // still holds the entry the wait saw.
  if (!waitFor([&] { return calls().size() >= n; })) return std::nullopt;
  return calls()[n - 1];
}

void FakeNotifications::emit(const char* member, GVariant* params) {
  // Takes a full reference in place of the floating one, so params stays alive across the hop to
  // the bus thread and is released here exactly once.
  GVariant* owned = g_variant_ref_sink(params);
  onThread(
      [&] { g_dbus_connection_emit_signal(conn(), nullptr, kPath, kInterface, member, owned, nullptr); });
  g_variant_unref(owned);
}

// Under the notification protocol the token comes before the action it belongs to, so call this
// before invokeAction().
void FakeNotifications::sendToken(std::uint32_t id, const std::string& token) {
  emit("ActivationToken", g_variant_new("(us)", id, token.c_str()));
}

// The key is sent as given, without checking it against the actions in the recorded call.
void FakeNotifications::invokeAction(std::uint32_t id, const std::string& key) {
  emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

// Only sends the signal; the recorded call stays in calls_, so later ids don't shift.
void FakeNotifications::close(std::uint32_t id, std::uint32_t reason) {
  emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

namespace {

// The handler's folders, set up once and kept to the end of the process.
struct StandInBrowser {
  TempDir dir;
  StandInBrowser() {
    std::filesystem::create_directories(dir / "data/applications");
    std::filesystem::create_directories(dir / "config");
    // The shell's printf repeats its format for each argument, so one open appends four lines:
    // with neither variable set, the address, "token=-", "startup=-" and "--". The file needs its
    // execute bit because Exec runs it directly.
    writeFile(dir / "browser",
              "#!/bin/sh\nprintf '%s\\n' \"$1\" \"token=${XDG_ACTIVATION_TOKEN:--}\" "
              "\"startup=${DESKTOP_STARTUP_ID:--}\" -- >> \"$WV_TEST_OPEN_LOG\"\n",
              0755);
    writeFile(dir / "data/applications/wv-test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + (dir / "browser") +
                  " %u\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
    // The desktop entry only says what the browser can open; this list makes it the default ahead
    // of other installed handlers.
    writeFile(
        dir / "config/mimeapps.list",
        "[Default Applications]\ntext/html=wv-test-browser.desktop\n"
        "x-scheme-handler/http=wv-test-browser.desktop\nx-scheme-handler/https=wv-test-browser.desktop\n");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
};

}  // namespace

// The static runs the setup on the first call only. The variables stay set afterwards, so child
// processes started with this environment inherit them.
void useStandInBrowser() { static StandInBrowser browser; }

}  // namespace wv::test
