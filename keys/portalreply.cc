/*
 * Sorts a portal Response by its odd mark, then its code, and looks up entries in its results; a
 * bind's verdict falls back from the code to a walk of the shortcut list.
 */
#include "keys/portalreply.h"

#include "keys/portal.h"

namespace wv::keys {

Result<GVar> responseResults(const bus::PortalResponse& response) {
  if (response.odd) return fail(std::string(kOddAnswerText));
  if (response.code != 0) return fail(std::string(kDeclinedText));
  // Takes a reference of its own, so the results outlive the Response; code 0 without results is a
  // success holding null.
  return GVar(response.results ? g_variant_ref(response.results.get()) : nullptr);
}

std::string sessionHandle(GVariant* results) {
  if (!results) return {};
  GVar v(g_variant_lookup_value(results, "session_handle", nullptr));
  if (!v) return {};
  // g_variant_get_string() accepts only string-like types, so a number here must stop first.
  bool text = g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ||
              g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH);
  if (!text) return {};
  const char* s = g_variant_get_string(v.get(), nullptr);
  return g_variant_is_object_path(s) ? s : "";
}

bool shortcutsHave(GVariant* list, const char* id) {
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return false;
  for (gsize i = 0, n = g_variant_n_children(list); i < n; ++i) {
    GVar item(g_variant_get_child_value(list, i));
    GVar name(g_variant_get_child_value(item.get(), 0));
    if (g_strcmp0(g_variant_get_string(name.get(), nullptr), id) == 0) return true;
  }
  return false;
}

bool listsShortcut(GVariant* results, const char* id) {
  if (!results) return false;
  // An entry of another type looks up as null, which shortcutsHave() answers with false.
  GVar list(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  return shortcutsHave(list.get(), id);
}

bool bindAccepted(const bus::PortalResponse& response, const char* id) {
  // Code 0 passes even with an empty list, code 2 only if `id` is listed, an odd body never.
  return responseResults(response) || (!response.odd && listsShortcut(response.results.get(), id));
}

}  // namespace wv::keys
