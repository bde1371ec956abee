#include "model/Menu.h"

#include <algorithm>

namespace quillet {

ItemAtPath itemAtTitlePath(Menu& root, std::span<const std::string> titles) {
  Menu* menu = &root;
  MenuItem* item = nullptr;
  for (const auto& title : titles) {
    if (!menu) return {};
    auto found = std::ranges::find_if(menu->items, [&](const MenuItem& i) { return !i.separator && i.title == title; });
    if (found == menu->items.end()) return {};
    if (!found->enabled) return {ItemPathResult::Disabled};
    item = &*found;
    menu = item->submenu.get();
  }
  // An item that holds a submenu only opens it.
  if (!item || item->submenu) return {};
  return {ItemPathResult::Found, item};
}

}  // namespace quillet
