#include "app/tray/menumethods.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/gobj.h"

namespace wv::tray {
namespace {

std::vector<std::string> stringList(const gchar* const* names) {
  std::vector<std::string> out;
  for (; names && *names; ++names) out.emplace_back(*names);
  return out;
}

std::vector<ItemId> idList(GVariant* ai) {
  gsize n = 0;
  const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ai, &n, sizeof(gint32)));
  return std::vector<ItemId>(ids, ids + n);
}

MenuAccess& accessFrom(gpointer data) { return *static_cast<MenuAccess*>(data); }

gboolean replyNoSuchItem(GDBusMethodInvocation* inv, int id) {
  g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  return TRUE;
}

// A click on an item reaches the program; other events ("opened",
// "closed", "hovered") need nothing.
void deliverEvent(const MenuAccess& a, ItemId id, std::string_view eventId) {
  if (eventId == "clicked" && a.menu.clickable(id)) a.clicked(id);
}

gboolean getLayout(WvTrayDbusmenu* bus, GDBusMethodInvocation* inv, gint parent, gint depth,
                   const gchar* const* names, gpointer data) noexcept {
  auto& a = accessFrom(data);
  std::lock_guard lock(a.mu);
  auto layout = a.menu.layout(parent, depth, stringList(names));
  if (!layout) return replyNoSuchItem(inv, parent);
  wv_tray_dbusmenu_complete_get_layout(bus, inv, a.menu.revision(), *layout);
  return TRUE;
}

gboolean getGroupProperties(WvTrayDbusmenu* bus, GDBusMethodInvocation* inv, GVariant* ids,
                            const gchar* const* names, gpointer data) noexcept {
  auto& a = accessFrom(data);
  std::lock_guard lock(a.mu);
  std::vector<ItemId> wanted = idList(ids);
  if (wanted.empty())
    for (ItemId id = kRootId; a.menu.exists(id); ++id) wanted.push_back(id);
  auto nameList = stringList(names);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
  for (ItemId id : wanted)
    if (a.menu.exists(id)) g_variant_builder_add(&b, "(i@a{sv})", id, a.menu.properties(id, nameList));
  wv_tray_dbusmenu_complete_get_group_properties(bus, inv, g_variant_builder_end(&b));
  return TRUE;
}

gboolean getProperty(WvTrayDbusmenu* bus, GDBusMethodInvocation* inv, gint id, const gchar* name,
                     gpointer data) noexcept {
  auto& a = accessFrom(data);
  std::lock_guard lock(a.mu);
  if (!a.menu.exists(id)) return replyNoSuchItem(inv, id);
  GVar props(g_variant_ref_sink(a.menu.properties(id, {name})));
  GVar value(g_variant_lookup_value(props.get(), name, nullptr));
  if (!value) {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "menu item %d has no property %s", id, name);
    return TRUE;
  }
  wv_tray_dbusmenu_complete_get_property(bus, inv, g_variant_new_variant(value.get()));
  return TRUE;
}

gboolean event(WvTrayDbusmenu* bus, GDBusMethodInvocation* inv, gint id, const gchar* eventId, GVariant*,
               guint, gpointer data) noexcept {
  auto& a = accessFrom(data);
  std::lock_guard lock(a.mu);
  if (!a.menu.exists(id)) return replyNoSuchItem(inv, id);
  deliverEvent(a, id, eventId);
  wv_tray_dbusmenu_complete_event(bus, inv);
  return TRUE;
}

gboolean eventGroup(WvTrayDbusmenu* bus, GDBusMethodInvocation* inv, GVariant* events,
                    gpointer data) noexcept {
  auto& a = accessFrom(data);
  std::lock_guard lock(a.mu);
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  GVariantIter it;
  g_variant_iter_init(&it, events);
  gint32 id;
  const char* eventId;
  std::size_t total = 0, failed = 0;
  while (g_variant_iter_next(&it, "(i&svu)", &id, &eventId, nullptr, nullptr)) {
    ++total;
    if (a.menu.exists(id)) {
      deliverEvent(a, id, eventId);
    } else {
      ++failed;
      g_variant_builder_add(&errors, "i", id);
    }
  }
  if (total > 0 && failed == total) {
    g_variant_builder_clear(&errors);
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item for any of the events");
    return TRUE;
  }
  wv_tray_dbusmenu_complete_event_group(bus, inv, g_variant_builder_end(&errors));
  return TRUE;
}

gboolean aboutToShow(WvTrayDbusmenu* bus, GDBusMethodInvocation* inv, gint id, gpointer data) noexcept {
  auto& a = accessFrom(data);
  std::lock_guard lock(a.mu);
  if (!a.menu.exists(id)) return replyNoSuchItem(inv, id);
  // Every change is published when it happens, so nothing is ever stale.
  wv_tray_dbusmenu_complete_about_to_show(bus, inv, FALSE);
  return TRUE;
}

gboolean aboutToShowGroup(WvTrayDbusmenu* bus, GDBusMethodInvocation* inv, GVariant* ids,
                          gpointer data) noexcept {
  auto& a = accessFrom(data);
  std::lock_guard lock(a.mu);
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  for (ItemId id : idList(ids))
    if (!a.menu.exists(id)) g_variant_builder_add(&errors, "i", id);
  wv_tray_dbusmenu_complete_about_to_show_group(
      bus, inv, g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), g_variant_builder_end(&errors));
  return TRUE;
}

// Each method by the name of its skeleton's signal.
struct Method {
  const char* signal;
  GCallback handler;
};
const Method kMethods[] = {
    {"handle-get-layout", G_CALLBACK(getLayout)},
    {"handle-get-group-properties", G_CALLBACK(getGroupProperties)},
    {"handle-get-property", G_CALLBACK(getProperty)},
    {"handle-event", G_CALLBACK(event)},
    {"handle-event-group", G_CALLBACK(eventGroup)},
    {"handle-about-to-show", G_CALLBACK(aboutToShow)},
    {"handle-about-to-show-group", G_CALLBACK(aboutToShowGroup)},
};

}  // namespace

void serveMenuMethods(WvTrayDbusmenu* skeleton, MenuAccess& access) {
  for (const auto& m : kMethods) g_signal_connect(skeleton, m.signal, m.handler, &access);
}

}  // namespace wv::tray
