#pragma once
// Menus on the Linux desktop: context and pop-up menus are GTK menus shown by the menu module,
// loaded the first time one is needed; the status item's own menu is shown by the panel and
// reported here through the same tracker, so that there is one open menu whichever shows it.

#include <functional>
#include <memory>

#include "library/SystemLog.h"
#include "platform/MenuPresenter.h"
#include "platform/OpenMenuTracker.h"
#include "platform/linux/GtkMenuModule.h"

namespace quillet::platform::linux_desktop {

class LinuxMenuPresenter final : public MenuPresenter {
public:
  // rootOrigin: where the main screen's top-left corner is on the X root window, which GTK
  // places menus on.
  LinuxMenuPresenter(SystemLog& log, std::function<Point()> rootOrigin);
  ~LinuxMenuPresenter() override;

  std::unique_ptr<MenuAnchor> createAnchor() override;
  void popUpContextMenu(std::shared_ptr<quillet::Menu> menu, MenuAnchor& anchor, Point topLeft) override;
  std::optional<OpenMenu> openMenu() const override { return tracker_.current(); }
  ChooseResult chooseItem(const std::vector<std::string>& titlePath) override;
  bool closeMenu() override;

  // A menu of the status item shown beside the item's area of the X root window: a pop-up menu
  // the panel cannot show, or the item's own menu where the item's host shows no menus.
  void openStatusItemMenu(MenuKind kind, std::shared_ptr<quillet::Menu> menu, Rect rootArea);
  OpenMenuTracker& tracker() { return tracker_; }

private:
  void show(OpenMenu menu, Rect rootArea, GtkMenuPlacement placement);
  bool loadModule();
  void takeDownGtkMenu();
  static void reportChosen(void* self, quillet::MenuItem& item);
  static void reportClosed(void* self);

  SystemLog& log_;
  std::function<Point()> rootOrigin_;
  OpenMenuTracker tracker_;
  bool moduleFailed_ = false;
  GtkMenusPopUp popUp_ = nullptr;
  GtkMenusClose close_ = nullptr;
  // The menu GTK shows, held until its end is reported: the tracker may have let go of it.
  std::shared_ptr<quillet::Menu> gtkMenu_;
};

}  // namespace quillet::platform::linux_desktop
