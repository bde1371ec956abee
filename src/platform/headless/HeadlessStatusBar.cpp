/*
 * Simulates a status item whose setters write to a look that can be read back, and whose clicks
 * open a menu or go to the item's actions. An item enters its bar when built and leaves it when
 * destroyed, so the bar must outlive it.
 */
#include "platform/headless/HeadlessStatusBar.h"

namespace quillet::platform::headless {

HeadlessStatusBarItem::HeadlessStatusBarItem(HeadlessStatusBar& bar, double length, uint64_t clickMask,
                                             StatusItemActions actions)
    : bar_(bar), clickMask_(clickMask), actions_(std::move(actions)) {
  look_.length = length;
  bar_.item_ = this;
}

HeadlessStatusBarItem::~HeadlessStatusBarItem() {
  // A newer item may already hold the slot; clearing it then would lose that one.
  if (bar_.item_ == this) bar_.item_ = nullptr;
}

void HeadlessStatusBarItem::setTitle(const std::string& title) {
  look_.title = title;
  look_.styledTitle.reset();
}

void HeadlessStatusBarItem::setStyledTitle(const StyledText& title) {
  look_.styledTitle = title;
  look_.title = title.plain();
}

void HeadlessStatusBarItem::popUpMenu(std::shared_ptr<quillet::Menu> menu) {
  bar_.menus_.openStatusItemMenu(MenuKind::PopupMenu, std::move(menu));
}

void HeadlessStatusBarItem::performClick(StatusClick click) {
  // A right click skips the attached menu and goes to the actions.
  if (click != StatusClick::Right && look_.menu) {
    bar_.menus_.openStatusItemMenu(MenuKind::Menu, look_.menu);
    return;
  }
  sendClickAction(actions_, clickMask_, click);
}

std::unique_ptr<StatusBarItem> HeadlessStatusBar::addItem(double length, uint64_t clickMask, StatusItemActions actions) {
  return std::make_unique<HeadlessStatusBarItem>(*this, length, clickMask, std::move(actions));
}

}  // namespace quillet::platform::headless
