#include "platform/headless/HeadlessMenuPresenter.h"

namespace quillet::platform::headless {

class HeadlessMenuAnchor final : public MenuAnchor {
public:
  explicit HeadlessMenuAnchor(HeadlessMenuPresenter& presenter) : presenter_(presenter) { ++presenter_.liveAnchors_; }
  ~HeadlessMenuAnchor() override { --presenter_.liveAnchors_; }

private:
  HeadlessMenuPresenter& presenter_;
};

std::unique_ptr<MenuAnchor> HeadlessMenuPresenter::createAnchor() { return std::make_unique<HeadlessMenuAnchor>(*this); }

void HeadlessMenuPresenter::popUpContextMenu(std::shared_ptr<quillet::Menu> menu, MenuAnchor&, Point topLeft) {
  open({MenuKind::ContextMenu, topLeft, std::move(menu)});
}

void HeadlessMenuPresenter::openStatusItemMenu(MenuKind kind, std::shared_ptr<quillet::Menu> menu) {
  open({kind, std::nullopt, std::move(menu)});
}

void HeadlessMenuPresenter::open(OpenMenu menu) {
  if (!menu.menu) return;
  closeMenu();
  open_ = std::move(menu);
}

ChooseResult HeadlessMenuPresenter::chooseItem(const std::vector<std::string>& titlePath) {
  if (!open_) return ChooseResult::NoOpenMenu;
  // Held here: the closing below may run script that replaces every other owner of the menu.
  const std::shared_ptr<quillet::Menu> root = open_->menu;
  const ItemAtPath found = itemAtTitlePath(*root, titlePath);
  if (found.result == ItemPathResult::Disabled) return ChooseResult::Disabled;
  if (found.result != ItemPathResult::Found) return ChooseResult::NotFound;
  MenuItem* item = found.item;
  closeMenu();
  if (item->action != MenuAction::None && item->target) item->target->performMenuAction(item->action, *item);
  return ChooseResult::Chosen;
}

bool HeadlessMenuPresenter::closeMenu() {
  if (!open_) return false;
  const std::shared_ptr<quillet::Menu> root = std::move(open_->menu);
  open_.reset();
  if (root->delegate) root->delegate->menuDidClose(*root);
  return true;
}

}  // namespace quillet::platform::headless
