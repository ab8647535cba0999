// The tray menu as the com.canonical.dbusmenu interface sees it: a flat list
// of items under the root (id 0), each with its properties, and a revision
// that grows with every change. Pure data; menumethods.cc answers the hosts'
// calls from it and statusicon.cc publishes its changes.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace wv::tray {

using ItemId = int;
inline constexpr ItemId kRootId = 0;

struct MenuItem {
  ItemId id = 0;
  bool separator = false;
  std::string label;
  std::string tooltip;
  bool enabled = true;
  bool visible = true;
};

class Menu {
 public:
  ItemId addItem(std::string label, std::string tooltip);
  ItemId addSeparator();

  // Each returns false (and leaves the revision alone) when nothing changed
  // or the item does not exist.
  bool setLabel(ItemId id, const std::string& label);
  bool setEnabled(ItemId id, bool enabled);
  bool setVisible(ItemId id, bool visible);

  unsigned revision() const { return revision_; }
  const MenuItem* find(ItemId id) const;
  bool exists(ItemId id) const { return id == kRootId || find(id); }
  // Whether a click on the item should reach the program.
  bool clickable(ItemId id) const;

  // a{sv} of the item (the root included), limited to `names` unless empty.
  GVariant* properties(ItemId id, const std::vector<std::string>& names) const;
  // (ia{sv}av) of `parent` with its children down to `depth` levels (-1: all).
  // nullopt when parent does not exist.
  std::optional<GVariant*> layout(ItemId parent, int depth, const std::vector<std::string>& names) const;

 private:
  MenuItem* findMutable(ItemId id);

  std::vector<MenuItem> items_;
  unsigned revision_ = 1;
};

}  // namespace wv::tray
