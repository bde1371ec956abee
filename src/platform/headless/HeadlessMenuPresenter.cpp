/*
 * Passes menus to a tracker that holds the open one, with or without a position, and counts the
 * anchors alive.
 */
#include "platform/headless/HeadlessMenuPresenter.h"

namespace quillet::platform::headless {

class HeadlessMenuAnchor final : public MenuAnchor {
public:
  // Construction and destruction each adjust the count, so the presenter must outlive its anchors.
  explicit HeadlessMenuAnchor(HeadlessMenuPresenter& presenter) : presenter_(presenter) { ++presenter_.liveAnchors_; }
  ~HeadlessMenuAnchor() override { --presenter_.liveAnchors_; }

private:
  HeadlessMenuPresenter& presenter_;
};

std::unique_ptr<MenuAnchor> HeadlessMenuPresenter::createAnchor() { return std::make_unique<HeadlessMenuAnchor>(*this); }

void HeadlessMenuPresenter::popUpContextMenu(std::shared_ptr<quillet::Menu> menu, MenuAnchor&, Point topLeft) {
  tracker_.open({MenuKind::ContextMenu, topLeft, std::move(menu)});
}

void HeadlessMenuPresenter::openStatusItemMenu(MenuKind kind, std::shared_ptr<quillet::Menu> menu) {
  // No position is given here, whereas a context menu brings its corner.
  tracker_.open({kind, std::nullopt, std::move(menu)});
}

}  // namespace quillet::platform::headless
