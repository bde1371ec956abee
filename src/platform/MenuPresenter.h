#pragma once
// Menus shown apart from the status item: pop-up and context menus, and the menu open now. A menu
// is open until the user chooses an item or dismisses it; then the root menu's delegate hears of
// the closing (and whether it was for a choice) first, and the chosen item's target of the choice
// after it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace quillet {
struct Menu;  // by pointer only: the menu model stays out of everything that sees the platform
}  // namespace quillet

namespace quillet::platform {

enum class MenuKind { Menu, PopupMenu, ContextMenu };

struct OpenMenu {
  MenuKind kind = MenuKind::Menu;
  std::optional<Point> position;  // top-left corner; nothing when it hangs from the status item
  std::shared_ptr<quillet::Menu> menu;
};

// What a context menu hangs from while it is open (an invisible window on desktops that need one).
class MenuAnchor {
public:
  virtual ~MenuAnchor() = default;
};

enum class ChooseResult { Chosen, NoOpenMenu, NotFound, Disabled };

class MenuPresenter {
public:
  virtual ~MenuPresenter() = default;

  virtual std::unique_ptr<MenuAnchor> createAnchor() = 0;
  // Opens menu with its top-left corner at topLeft (global coordinates) and returns at once. A
  // menu that is open already is closed first.
  virtual void popUpContextMenu(std::shared_ptr<quillet::Menu> menu, MenuAnchor& anchor, Point topLeft) = 0;
  virtual std::optional<OpenMenu> openMenu() const = 0;

  // As the user would: chooses the enabled item found by its path of titles (through the
  // submenus) in the open menu, which closes.
  virtual ChooseResult chooseItem(const std::vector<std::string>& titlePath) = 0;
  // Dismisses the open menu without a choice; false when none is open.
  virtual bool closeMenu() = 0;
};

}  // namespace quillet::platform
