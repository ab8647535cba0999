// What the desktop portal sends wrenvale-keys on the session bus: the body of
// a request's Response (whose results name the session and may list the
// shortcuts bound already) and the shortcut list of a ShortcutsChanged
// signal. The first byte picks the reader and whether the rest is a value of
// the type a well-behaved portal sends or a variant of any type, as a peer
// may send any signature; the value is brought to its normal form, as GDBus
// builds it from the wire, before it is read. GLib's criticals end the run,
// so a reader that misuses a value it did not check is a crash too.
#include <glib.h>

#include <cstdint>
#include <cstdlib>

#include "common/bus/portalrequest.h"
#include "common/gobj.h"
#include "keys/portalreply.h"

namespace {

// The value in `data` as a value of `type`, in normal form.
wv::GVar valueOf(const char* type, const std::uint8_t* data, std::size_t size) {
  // A copy: GLib's buffer is aligned as serialised values need.
  GBytes* bytes = g_bytes_new(data, size);
  wv::GVar raw(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE)));
  g_bytes_unref(bytes);
  return wv::GVar(g_variant_get_normal_form(raw.get()));
}

// A value of any type, as the content of a variant.
wv::GVar anyValueOf(const std::uint8_t* data, std::size_t size) {
  wv::GVar v = valueOf("v", data, size);
  return wv::GVar(g_variant_get_variant(v.get()));
}

void readResponse(GVariant* body) {
  const wv::bus::PortalResponse response = wv::bus::readResponse(body);
  // An odd body carries no results.
  if (response.odd && response.results) std::abort();
  (void)wv::keys::bindAccepted(response, "talk");
  auto results = wv::keys::responseResults(response);
  if (!results) return;
  auto session = wv::keys::sessionHandle(results->get());
  if (!session.empty() && !g_variant_is_object_path(session.c_str())) std::abort();
  (void)wv::keys::listsShortcut(results->get(), "talk");
}

// ShortcutsChanged's list.
void readShortcutList(GVariant* list) { (void)wv::keys::shortcutsHave(list, "talk"); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FATAL_MASK));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 4) {
    case 0:
      readResponse(valueOf("(ua{sv})", rest, n).get());
      break;
    case 1:
      readResponse(anyValueOf(rest, n).get());
      break;
    case 2:
      readShortcutList(valueOf("a(sa{sv})", rest, n).get());
      break;
    case 3:
      readShortcutList(anyValueOf(rest, n).get());
      break;
  }
  return 0;
}
