#pragma once
// A menu as the runtime builds it and every backend shows it: a tree of items with titles,
// styled titles, tags, check states, images and submenus. An item's action goes to its target;
// the root menu's delegate hears when the menu closes, and whether it closed for a choice.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/HtmlText.h"
#include "model/Image.h"

namespace quillet {

// The platform's item states.
enum class MenuItemState : int8_t { Mixed = -1, Off = 0, On = 1 };

enum class MenuAction : uint8_t {
  None,  // the item does nothing when chosen
  SelectMenu,
  ChooseLaunchAutomaticallyOnLogin,
  Quit,
};

struct Menu;
struct MenuItem;

// Why a menu ended: dismissed (Escape, a click elsewhere), for the item chosen, whose action
// follows, or never shown at all although a host announced it.
enum class MenuClosing : uint8_t { WithoutChoice, ForChoice, NeverShown };

class MenuTarget {
public:
  virtual ~MenuTarget() = default;
  virtual void performMenuAction(MenuAction action, MenuItem& item) = 0;
  virtual void menuDidClose(Menu& menu, MenuClosing closing) = 0;
};

struct MenuItem {
  bool separator = false;
  std::string title;
  std::optional<StyledText> styledTitle;  // shown instead of the title when present
  int32_t tag = 0;
  MenuItemState state = MenuItemState::Off;
  bool enabled = true;
  std::optional<Image> image;
  std::shared_ptr<Menu> submenu;
  MenuAction action = MenuAction::None;
  MenuTarget* target = nullptr;

  static MenuItem separatorItem() {
    MenuItem item;
    item.separator = true;
    return item;
  }
};

struct Menu {
  std::vector<MenuItem> items;
  MenuTarget* delegate = nullptr;  // root menus only
};

enum class ItemPathResult { Found, NotFound, Disabled };
struct ItemAtPath {
  ItemPathResult result = ItemPathResult::NotFound;
  MenuItem* item = nullptr;  // when found
};
// The item a user reaches by the titles along a path through the submenus (separators never
// match). Only an enabled item under enabled items, and one without a submenu, can be chosen.
ItemAtPath itemAtTitlePath(Menu& root, std::span<const std::string> titles);

}  // namespace quillet
