// Method calls from a tray host on the session bus, read by the tray's menu
// (com.canonical.dbusmenu) and item (org.kde.StatusNotifierItem) glue. The
// fuzzer starts a private dbus-daemon and a real status icon on it; each input
// picks a method and gives the bytes of its arguments as they travel on the
// wire; GDBus reads them as an untrusted peer's message and checks them
// against the method's signature, as it does for every call to the icon.
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/tray/statusicon.h"
#include "common/gobj.h"

namespace {

struct Method {
  const char* iface;
  const char* path;
  const char* name;
  const char* args;
  const char* sample;  // any value of the arguments, for the message's header
};

constexpr Method kMethods[] = {
    {"com.canonical.dbusmenu", "/MenuBar", "GetLayout", "(iias)", "(0, 0, @as [])"},
    {"com.canonical.dbusmenu", "/MenuBar", "GetGroupProperties", "(aias)", "(@ai [], @as [])"},
    {"com.canonical.dbusmenu", "/MenuBar", "GetProperty", "(is)", "(0, '')"},
    {"com.canonical.dbusmenu", "/MenuBar", "Event", "(isvu)", "(0, '', <''>, @u 0)"},
    {"com.canonical.dbusmenu", "/MenuBar", "EventGroup", "(a(isvu))", "(@a(isvu) [],)"},
    {"com.canonical.dbusmenu", "/MenuBar", "AboutToShow", "(i)", "(0,)"},
    {"com.canonical.dbusmenu", "/MenuBar", "AboutToShowGroup", "(ai)", "(@ai [],)"},
    {"org.kde.StatusNotifierItem", "/StatusNotifierItem", "ContextMenu", "(ii)", "(0, 0)"},
    {"org.kde.StatusNotifierItem", "/StatusNotifierItem", "Scroll", "(is)", "(0, '')"},
};

void dieWithParent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

// A private session bus for this process only. Forked directly (no
// intermediate child), so that it ends with this process.
void startBus() {
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address", nullptr};
  int out = -1;
  GError* err = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), dieWithParent,
                                nullptr, nullptr, nullptr, &out, nullptr, &err)) {
    std::fprintf(stderr, "fuzz_dbusmenu: cannot start dbus-daemon: %s\n", err->message);
    std::abort();
  }
  std::string address;
  char c;
  while (::read(out, &c, 1) == 1 && c != '\n') address += c;
  ::close(out);
  if (address.empty()) std::abort();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
}

struct Peer {
  wv::tray::StatusIcon icon;
  GDBusConnection* conn = nullptr;
  std::string name;

  Peer() {
    startBus();
    icon.start();
    icon.addMenuItem("Open", "Open the window");
    icon.addSeparator();
    auto hidden = icon.addMenuItem("Hidden", "");
    icon.hideItem(hidden);
    auto off = icon.addMenuItem("Off", "");
    icon.disableItem(off);
    icon.addMenuItem("Close", "");
    conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    for (int i = 0; i < 1000 && (name = icon.busName()).empty(); ++i) g_usleep(10000);
    if (!conn || name.empty()) std::abort();
  }
};

// A method call whose body is the input, framed as the D-Bus wire format
// frames it: a valid header for the method and its signature, then the
// bytes. Null when GDBus would refuse the message on arrival.
wv::GObj<GDBusMessage> callWithBody(const Method& m, const std::string& dest, const std::uint8_t* body,
                                    std::size_t size) {
  wv::GObj<GDBusMessage> shape(g_dbus_message_new_method_call(dest.c_str(), m.path, m.iface, m.name));
  g_dbus_message_set_body(shape.get(),
                          g_variant_parse(G_VARIANT_TYPE(m.args), m.sample, nullptr, nullptr, nullptr));
  gsize len = 0;
  wv::GStr blob(reinterpret_cast<char*>(
      g_dbus_message_to_blob(shape.get(), &len, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr)));
  if (!blob || len < 16) std::abort();
  // Little-endian header: the body's length is the second word, the body ends the blob.
  std::uint32_t oldLen;
  std::memcpy(&oldLen, blob.get() + 4, 4);
  std::string framed(blob.get(), len - oldLen);
  const auto newLen = static_cast<std::uint32_t>(size);
  std::memcpy(framed.data() + 4, &newLen, 4);
  framed.append(reinterpret_cast<const char*>(body), size);
  return wv::GObj<GDBusMessage>(g_dbus_message_new_from_blob(
      reinterpret_cast<guchar*>(framed.data()), framed.size(), G_DBUS_CAPABILITY_FLAGS_NONE, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Peer peer;
  if (size < 1) return 0;
  const Method& m = kMethods[data[0] % std::size(kMethods)];
  auto call = callWithBody(m, peer.name, data + 1, size - 1);
  if (!call) return 0;
  // Clicks that land in the icon's queue are dropped once it is full.
  wv::GObj<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      peer.conn, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, 30000, nullptr, nullptr, nullptr));
  if (!reply) std::abort();  // the icon must answer every call, if only with an error
  return 0;
}
