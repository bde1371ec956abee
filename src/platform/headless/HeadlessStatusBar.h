/*
 * Models a panel that remembers one item. The bar builds items and gives them to the caller, while
 * each item refers back to the bar and, through it, to the menu presenter, so both must outlive
 * the items.
 */
#pragma once
// The panel item kept as state; clicks come from the driver.

#include "platform/StatusItemLook.h"
#include "platform/headless/HeadlessMenuPresenter.h"

namespace quillet::platform::headless {

class HeadlessStatusBar;

class HeadlessStatusBarItem final : public StatusBarItem {
public:
  HeadlessStatusBarItem(HeadlessStatusBar& bar, double length, uint64_t clickMask, StatusItemActions actions);
  ~HeadlessStatusBarItem() override;

  void setLength(double length) override { look_.length = length; }
  void setTitle(const std::string& title) override;
  void setStyledTitle(const StyledText& title) override;
  void setToolTip(const std::string& toolTip) override { look_.toolTip = toolTip; }
  void setImage(const std::optional<quillet::Image>& image) override { look_.image = image; }
  void setAlternateImage(const std::optional<quillet::Image>& image) override { look_.alternateImage = image; }
  void setMenu(std::shared_ptr<quillet::Menu> menu) override { look_.menu = std::move(menu); }
  void popUpMenu(std::shared_ptr<quillet::Menu> menu) override;
  void performClick(StatusClick click) override;

  const StatusItemLook& look() const { return look_; }
  uint64_t clickMask() const { return clickMask_; }

private:
  HeadlessStatusBar& bar_;
  StatusItemLook look_;
  uint64_t clickMask_;
  StatusItemActions actions_;
};

class HeadlessStatusBar final : public StatusBar {
public:
  explicit HeadlessStatusBar(HeadlessMenuPresenter& menus) : menus_(menus) {}
  std::unique_ptr<StatusBarItem> addItem(double length, uint64_t clickMask, StatusItemActions actions) override;

  // The item in the panel, if any.
  HeadlessStatusBarItem* item() const { return item_; }

private:
  // An item sets and clears item_ itself and opens menus through menus_.
  friend class HeadlessStatusBarItem;
  HeadlessMenuPresenter& menus_;
  // Not owned, since addItem hands the item to its caller. Building a second item while the first
  // lives moves this pointer to the second, and destroying the first then leaves it alone.
  HeadlessStatusBarItem* item_ = nullptr;
};

}  // namespace quillet::platform::headless
