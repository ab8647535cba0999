#include "keys/portalreply.h"

#include "keys/portal.h"

namespace wv::keys {

Result<GVar> responseResults(GVariant* body) {
  if (!body || !g_variant_is_container(body) || g_variant_n_children(body) < 2)
    return fail(std::string(kOddAnswerText));
  GVar code(g_variant_get_child_value(body, 0));
  GVar results(g_variant_get_child_value(body, 1));
  guint32 status =
      g_variant_is_of_type(code.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(code.get()) : 0;
  if (status != 0) return fail(std::string(kDeclinedText));
  if (!g_variant_is_of_type(results.get(), G_VARIANT_TYPE_VARDICT)) return GVar();
  return results;
}

std::string sessionHandle(GVariant* results) {
  if (!results) return {};
  GVar v(g_variant_lookup_value(results, "session_handle", nullptr));
  if (!v) return {};
  bool text = g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ||
              g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH);
  if (!text) return {};
  const char* s = g_variant_get_string(v.get(), nullptr);
  return g_variant_is_object_path(s) ? s : "";
}

namespace {

bool listHas(GVariant* list, const char* id) {
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return false;
  for (gsize i = 0, n = g_variant_n_children(list); i < n; ++i) {
    GVar item(g_variant_get_child_value(list, i));
    GVar name(g_variant_get_child_value(item.get(), 0));
    if (g_strcmp0(g_variant_get_string(name.get(), nullptr), id) == 0) return true;
  }
  return false;
}

}  // namespace

bool listsShortcut(GVariant* results, const char* id) {
  if (!results) return false;
  GVar list(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  return listHas(list.get(), id);
}

bool bindAccepted(GVariant* body, const char* id) {
  if (responseResults(body)) return true;
  if (!body || !g_variant_is_container(body) || g_variant_n_children(body) < 2) return false;
  GVar results(g_variant_get_child_value(body, 1));
  return g_variant_is_of_type(results.get(), G_VARIANT_TYPE_VARDICT) && listsShortcut(results.get(), id);
}

bool changeListsShortcut(GVariant* body, const char* id) {
  if (!body || !g_variant_is_container(body) || g_variant_n_children(body) < 2) return false;
  GVar list(g_variant_get_child_value(body, 1));
  return listHas(list.get(), id);
}

ShortcutEdge shortcutEdge(std::string_view member, GVariant* body, const char* id) {
  // The first value, the session, is not checked.
  if (!body || !g_variant_is_container(body) || g_variant_n_children(body) < 2) return ShortcutEdge::kNone;
  GVar shortcut(g_variant_get_child_value(body, 1));
  if (!g_variant_is_of_type(shortcut.get(), G_VARIANT_TYPE_STRING) ||
      g_strcmp0(g_variant_get_string(shortcut.get(), nullptr), id) != 0)
    return ShortcutEdge::kNone;
  if (member == "Activated") return ShortcutEdge::kActivated;
  if (member == "Deactivated") return ShortcutEdge::kDeactivated;
  return ShortcutEdge::kNone;
}

}  // namespace wv::keys
