#include "platform/OpenMenuTracker.h"

namespace quillet::platform {

void OpenMenuTracker::open(OpenMenu menu) {
  if (!menu.menu) return;
  closeMenu();
  // The closing handler may have opened a menu of its own: that one closes too, told as usual.
  closeMenu();
  open_ = std::move(menu);
}

ChooseResult OpenMenuTracker::chooseItem(const std::vector<std::string>& titlePath) {
  if (!open_) return ChooseResult::NoOpenMenu;
  const ItemAtPath found = itemAtTitlePath(*open_->menu, titlePath);
  if (found.result == ItemPathResult::Disabled) return ChooseResult::Disabled;
  if (found.result != ItemPathResult::Found) return ChooseResult::NotFound;
  choose(*found.item);
  return ChooseResult::Chosen;
}

void OpenMenuTracker::choose(quillet::MenuItem& item) {
  // Held here: the closing runs script that may replace every other owner of the menu and so
  // of the item.
  const std::shared_ptr<quillet::Menu> root = open_ ? open_->menu : nullptr;
  end(MenuClosing::ForChoice);
  if (item.action != MenuAction::None && item.target) item.target->performMenuAction(item.action, item);
}

bool OpenMenuTracker::closeMenu() { return end(MenuClosing::WithoutChoice); }

bool OpenMenuTracker::end(MenuClosing closing) {
  if (!open_) return false;
  const std::shared_ptr<quillet::Menu> root = std::move(open_->menu);
  open_.reset();
  if (root->delegate) root->delegate->menuDidClose(*root, closing);
  return true;
}

}  // namespace quillet::platform
