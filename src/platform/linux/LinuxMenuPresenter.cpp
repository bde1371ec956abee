/*
 * Shows menus through the GTK module and keeps the tracker's open menu in step with them. show
 * records a menu in the tracker and hands it to the module; it ends by a report from the module,
 * by chooseItem or closeMenu, or when another menu replaces it. gtkMenu_ is set only while GTK has
 * a menu up, which also means that close_ has been loaded.
 */
#include "platform/linux/LinuxMenuPresenter.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>

#include "library/RuntimeModule.h"

namespace quillet::platform::linux_desktop {

namespace {

// A context menu needs nothing to hang from here: the module places each menu itself.
class LinuxMenuAnchor final : public MenuAnchor {};

}  // namespace

LinuxMenuPresenter::LinuxMenuPresenter(SystemLog& log, std::function<Point()> rootOrigin)
    : log_(log), rootOrigin_(std::move(rootOrigin)) {}

LinuxMenuPresenter::~LinuxMenuPresenter() {
  takeDownGtkMenu();
  // The module stays mapped: GTK cannot be unloaded once it has started.
}

std::unique_ptr<MenuAnchor> LinuxMenuPresenter::createAnchor() { return std::make_unique<LinuxMenuAnchor>(); }

bool LinuxMenuPresenter::loadModule() {
  if (moduleFailed_) return false;
  if (popUp_) return true;
  void* popUp = nullptr;
  void* close = nullptr;
  std::string error;
  if (openRuntimeModule(kGtkMenuModuleName, {{kGtkMenusPopUpSymbol, &popUp}, {kGtkMenusCloseSymbol, &close}}, &error)) {
    popUp_ = reinterpret_cast<GtkMenusPopUp>(popUp);
    close_ = reinterpret_cast<GtkMenusClose>(close);
    return true;
  }
  moduleFailed_ = true;
  log_.write("menus cannot be shown: " + error);
  return false;
}

void LinuxMenuPresenter::takeDownGtkMenu() {
  if (!gtkMenu_) return;
  // The module refers to the menu until this returns, so the reference is dropped after it. No
  // report follows, which leaves the tracker to the callers.
  close_();
  gtkMenu_.reset();
}

void LinuxMenuPresenter::show(OpenMenu menu, Rect rootArea, GtkMenuPlacement placement) {
  takeDownGtkMenu();
  tracker_.open(std::move(menu));
  const auto& open = tracker_.current();
  // The tracker may have no current menu even right after open, and then GTK is given nothing.
  if (!open || !loadModule()) return;
  const GtkMenuArea area{int(std::lround(rootArea.x)), int(std::lround(rootArea.y)), int(std::lround(rootArea.width)),
                         int(std::lround(rootArea.height))};
  if (popUp_(*open->menu, area, placement, GtkMenuReport{this, reportChosen, reportClosed})) {
    gtkMenu_ = open->menu;
  } else {
    // GTK that could not start once never does: said once, and not tried again.
    moduleFailed_ = true;
    log_.write("menus cannot be shown: GTK cannot open the display");
    tracker_.closeMenu();
  }
}

void LinuxMenuPresenter::popUpContextMenu(std::shared_ptr<quillet::Menu> menu, MenuAnchor&, Point topLeft) {
  // The tracker keeps main-screen coordinates while GTK gets root ones: 10, 20 with the origin at
  // 1920, 0 opens at 1930, 20.
  const Point origin = rootOrigin_();
  show({MenuKind::ContextMenu, topLeft, std::move(menu)}, Rect{topLeft.x + origin.x, topLeft.y + origin.y, 1, 1},
       GtkMenuPlacement::AtCorner);
}

void LinuxMenuPresenter::openStatusItemMenu(MenuKind kind, std::shared_ptr<quillet::Menu> menu, Rect rootArea) {
  // Told as hanging from the area's lower left corner, where it is below a panel at the top.
  const Point origin = rootOrigin_();
  // An area at 1930, 0 that is 24 high, with the origin at 1920, 0, gives 10, 24.
  const Point below{rootArea.x - origin.x, rootArea.y + rootArea.height - origin.y};
  show({kind, below, std::move(menu)}, rootArea, GtkMenuPlacement::BesideItem);
}

ChooseResult LinuxMenuPresenter::chooseItem(const std::vector<std::string>& titlePath) {
  const std::optional<OpenMenu> open = tracker_.current();
  // Taken down before the choice is carried out, but only if the path leads to an item; otherwise
  // the menu stays up.
  if (open && itemAtTitlePath(*open->menu, titlePath).result == ItemPathResult::Found) takeDownGtkMenu();
  return tracker_.chooseItem(titlePath);
}

bool LinuxMenuPresenter::closeMenu() {
  takeDownGtkMenu();
  return tracker_.closeMenu();
}

void LinuxMenuPresenter::reportChosen(void* self, quillet::MenuItem& item) {
  auto& presenter = *static_cast<LinuxMenuPresenter*>(self);
  // Emptied before the tracker acts, so that a menu opened by the choice does not close this
  // finished one again. The local reference keeps item valid meanwhile.
  const std::shared_ptr<quillet::Menu> shown = std::move(presenter.gtkMenu_);
  if (presenter.tracker_.isOpen(*shown)) presenter.tracker_.choose(item);
}

void LinuxMenuPresenter::reportClosed(void* self) {
  auto& presenter = *static_cast<LinuxMenuPresenter*>(self);
  const std::shared_ptr<quillet::Menu> shown = std::move(presenter.gtkMenu_);
  // The tracker may have moved on to another menu, which this late report must not close.
  if (presenter.tracker_.isOpen(*shown)) presenter.tracker_.closeMenu();
}

}  // namespace quillet::platform::linux_desktop
