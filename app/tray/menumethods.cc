#include "app/tray/menumethods.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/gobj.h"

namespace wv::tray {
namespace {

struct MenuCall {
  const Menu& menu;
  Channel<ItemId>& clicks;
  GVariant* params;
  GDBusMethodInvocation* inv;
};

std::vector<std::string> stringList(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  const char* s;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<ItemId> idList(GVariant* ai) {
  gsize n = 0;
  const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ai, &n, sizeof(gint32)));
  return std::vector<ItemId>(ids, ids + n);
}

void replyNoSuchItem(GDBusMethodInvocation* inv, int id) {
  g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

// A click on an item reaches the program; other events ("opened",
// "closed", "hovered") need nothing.
void deliverEvent(const MenuCall& c, ItemId id, std::string_view eventId) {
  if (eventId == "clicked" && c.menu.clickable(id)) c.clicks.trySend(id);
}

void getLayout(const MenuCall& c) {
  gint32 parent, depth;
  GVariant* names;
  g_variant_get(c.params, "(ii@as)", &parent, &depth, &names);
  GVar namesOwned(names);
  auto layout = c.menu.layout(parent, depth, stringList(names));
  if (!layout) return replyNoSuchItem(c.inv, parent);
  g_dbus_method_invocation_return_value(c.inv, g_variant_new("(u@(ia{sv}av))", c.menu.revision(), *layout));
}

void getGroupProperties(const MenuCall& c) {
  GVariant *idsV, *names;
  g_variant_get(c.params, "(@ai@as)", &idsV, &names);
  GVar idsOwned(idsV), namesOwned(names);
  std::vector<ItemId> wanted = idList(idsV);
  if (wanted.empty())
    for (ItemId id = kRootId; c.menu.exists(id); ++id) wanted.push_back(id);
  auto nameList = stringList(names);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
  for (ItemId id : wanted)
    if (c.menu.exists(id)) g_variant_builder_add(&b, "(i@a{sv})", id, c.menu.properties(id, nameList));
  g_dbus_method_invocation_return_value(c.inv, g_variant_new("(a(ia{sv}))", &b));
}

void getProperty(const MenuCall& c) {
  gint32 id;
  const char* name;
  g_variant_get(c.params, "(i&s)", &id, &name);
  if (!c.menu.exists(id)) return replyNoSuchItem(c.inv, id);
  GVar props(g_variant_ref_sink(c.menu.properties(id, {name})));
  GVar value(g_variant_lookup_value(props.get(), name, nullptr));
  if (!value)
    return g_dbus_method_invocation_return_error(c.inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                 "menu item %d has no property %s", id, name);
  g_dbus_method_invocation_return_value(c.inv, g_variant_new("(@v)", g_variant_new_variant(value.get())));
}

void event(const MenuCall& c) {
  gint32 id;
  const char* eventId;
  g_variant_get(c.params, "(i&svu)", &id, &eventId, nullptr, nullptr);
  if (!c.menu.exists(id)) return replyNoSuchItem(c.inv, id);
  deliverEvent(c, id, eventId);
  g_dbus_method_invocation_return_value(c.inv, nullptr);
}

void eventGroup(const MenuCall& c) {
  GVariantIter* it;
  g_variant_get(c.params, "(a(isvu))", &it);
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  gint32 id;
  const char* eventId;
  std::size_t total = 0, failed = 0;
  while (g_variant_iter_next(it, "(i&svu)", &id, &eventId, nullptr, nullptr)) {
    ++total;
    if (c.menu.exists(id)) {
      deliverEvent(c, id, eventId);
    } else {
      ++failed;
      g_variant_builder_add(&errors, "i", id);
    }
  }
  g_variant_iter_free(it);
  if (total > 0 && failed == total) {
    g_variant_builder_clear(&errors);
    return g_dbus_method_invocation_return_error(c.inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                 "no menu item for any of the events");
  }
  g_dbus_method_invocation_return_value(c.inv, g_variant_new("(ai)", &errors));
}

void aboutToShow(const MenuCall& c) {
  gint32 id;
  g_variant_get(c.params, "(i)", &id);
  if (!c.menu.exists(id)) return replyNoSuchItem(c.inv, id);
  // Every change is published when it happens, so nothing is ever stale.
  g_dbus_method_invocation_return_value(c.inv, g_variant_new("(b)", FALSE));
}

void aboutToShowGroup(const MenuCall& c) {
  GVariant* idsV;
  g_variant_get(c.params, "(@ai)", &idsV);
  GVar idsOwned(idsV);
  GVariantBuilder updates, errors;
  g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  for (ItemId id : idList(idsV))
    if (!c.menu.exists(id)) g_variant_builder_add(&errors, "i", id);
  g_dbus_method_invocation_return_value(c.inv, g_variant_new("(aiai)", &updates, &errors));
}

using Handler = void (*)(const MenuCall&);
constexpr std::pair<std::string_view, Handler> kHandlers[] = {
    {"GetLayout", getLayout},
    {"GetGroupProperties", getGroupProperties},
    {"GetProperty", getProperty},
    {"Event", event},
    {"EventGroup", eventGroup},
    {"AboutToShow", aboutToShow},
    {"AboutToShowGroup", aboutToShowGroup},
};

}  // namespace

void answerMenuMethod(const Menu& menu, Channel<ItemId>& clicks, const char* method, GVariant* params,
                      GDBusMethodInvocation* inv) {
  for (const auto& [name, handler] : kHandlers)
    if (name == method) return handler(MenuCall{menu, clicks, params, inv});
  g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                        method);
}

}  // namespace wv::tray
