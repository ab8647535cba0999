#include "app/tray/menu.h"

#include <algorithm>

namespace wv::tray {
namespace {

bool wanted(const std::vector<std::string>& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ItemId Menu::addItem(std::string label, std::string tooltip) {
  ItemId id = static_cast<ItemId>(items_.size()) + 1;
  items_.push_back({id, false, std::move(label), std::move(tooltip), true, true});
  ++revision_;
  return id;
}

ItemId Menu::addSeparator() {
  ItemId id = static_cast<ItemId>(items_.size()) + 1;
  items_.push_back({id, true, {}, {}, true, true});
  ++revision_;
  return id;
}

const MenuItem* Menu::find(ItemId id) const {
  if (id < 1 || id > static_cast<ItemId>(items_.size())) return nullptr;
  return &items_[static_cast<std::size_t>(id - 1)];
}

MenuItem* Menu::findMutable(ItemId id) { return const_cast<MenuItem*>(find(id)); }

template <class T>
static bool change(T& field, const T& value, unsigned& revision) {
  if (field == value) return false;
  field = value;
  ++revision;
  return true;
}

bool Menu::setLabel(ItemId id, const std::string& label) {
  auto* item = findMutable(id);
  return item && change(item->label, label, revision_);
}

bool Menu::setEnabled(ItemId id, bool enabled) {
  auto* item = findMutable(id);
  return item && change(item->enabled, enabled, revision_);
}

bool Menu::setVisible(ItemId id, bool visible) {
  auto* item = findMutable(id);
  return item && change(item->visible, visible, revision_);
}

bool Menu::clickable(ItemId id) const {
  const auto* item = find(id);
  return item && !item->separator && item->enabled && item->visible;
}

GVariant* Menu::properties(ItemId id, const std::vector<std::string>& names) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  auto put = [&](const char* name, GVariant* value) {
    if (wanted(names, name))
      g_variant_builder_add(&b, "{sv}", name, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
  if (id == kRootId) {
    put("children-display", g_variant_new_string("submenu"));
  } else if (const auto* item = find(id)) {
    if (item->separator) {
      put("type", g_variant_new_string("separator"));
    } else {
      put("label", g_variant_new_string(item->label.c_str()));
      put("enabled", g_variant_new_boolean(item->enabled));
      if (!item->tooltip.empty()) put("accessible-desc", g_variant_new_string(item->tooltip.c_str()));
    }
    put("visible", g_variant_new_boolean(item->visible));
  }
  return g_variant_builder_end(&b);
}

std::optional<GVariant*> Menu::layout(ItemId parent, int depth, const std::vector<std::string>& names) const {
  if (!exists(parent)) return std::nullopt;
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children; depth 0 asks for the node alone.
  if (parent == kRootId && depth != 0) {
    for (const auto& item : items_) {
      GVariant* child = g_variant_new("(i@a{sv}@av)", item.id, properties(item.id, names),
                                      g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
      g_variant_builder_add(&children, "v", child);
    }
  }
  return g_variant_new("(i@a{sv}av)", parent, properties(parent, names), &children);
}

}  // namespace wv::tray
