#pragma once
// A menu shown anywhere on screen, at a position given by words or numbers against the screen
// under the pointer, hanging from an anchor that lives while the menu is open.

#include <memory>
#include <string_view>

#include "model/Menu.h"
#include "platform/Geometry.h"
#include "platform/MenuPresenter.h"
#include "platform/InputState.h"

namespace quillet {

class AppRecords;
class MenuBuilder;

// Where the top-left corner of a context menu goes: x and y are position words ("center",
// "left"/"right", "top"/"bottom", "cursor", "mouse", "") or numbers of points from the screen's
// left or top edge.
platform::Point contextMenuPosition(std::string_view x, std::string_view y, const platform::Rect& screen,
                                    platform::Point pointer);

class ContextMenu {
public:
  // The builder leaves the position texts of the last menu it built; menus: nothing where the
  // desktop shows none.
  ContextMenu(const MenuBuilder& builder, AppRecords& appRecords, platform::MenuPresenter* menus,
              platform::InputState& input);
  ~ContextMenu();
  ContextMenu(const ContextMenu&) = delete;
  ContextMenu& operator=(const ContextMenu&) = delete;

  // Shows the menu 0.1 s from now, from the main loop.
  void scheduleShowContextMenu(std::shared_ptr<Menu> menu);
  void showContextMenu(std::shared_ptr<Menu> menu);
  // The menu closed: the anchor goes.
  void releaseContextMenuWindow() { contextMenuWindow_.reset(); }
  bool hasContextMenuWindow() const { return contextMenuWindow_ != nullptr; }

private:
  const MenuBuilder& builder_;
  AppRecords& appRecords_;
  platform::MenuPresenter* menus_;
  platform::InputState& input_;
  std::unique_ptr<platform::MenuAnchor> contextMenuWindow_;
  // Scheduled calls hold it weakly, so none runs after this component is gone.
  std::shared_ptr<ContextMenu*> self_;
};

}  // namespace quillet
