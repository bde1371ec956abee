#pragma once
// Menus kept as state: the one open menu, chosen from and closed by the driver.

#include "platform/MenuPresenter.h"
#include "platform/OpenMenuTracker.h"

namespace quillet::platform::headless {

class HeadlessMenuPresenter final : public MenuPresenter {
public:
  std::unique_ptr<MenuAnchor> createAnchor() override;
  void popUpContextMenu(std::shared_ptr<quillet::Menu> menu, MenuAnchor& anchor, Point topLeft) override;
  std::optional<OpenMenu> openMenu() const override { return tracker_.current(); }
  ChooseResult chooseItem(const std::vector<std::string>& titlePath) override { return tracker_.chooseItem(titlePath); }
  bool closeMenu() override { return tracker_.closeMenu(); }

  // The status item's own menu or a pop-up menu under it.
  void openStatusItemMenu(MenuKind kind, std::shared_ptr<quillet::Menu> menu);
  // Anchors not yet destroyed.
  int liveAnchors() const { return liveAnchors_; }

private:
  friend class HeadlessMenuAnchor;

  OpenMenuTracker tracker_;
  int liveAnchors_ = 0;
};

}  // namespace quillet::platform::headless
