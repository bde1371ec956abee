#include "menubar/ContextMenu.h"

#include "core/AppRecords.h"
#include "core/HollyhockAppDelegate.h"
#include "core/ScriptValue.h"
#include "core/loop/MainLoop.h"
#include "menubar/MenuBuilder.h"

namespace quillet {

namespace {
constexpr double kShowDelaySeconds = 0.1;
constexpr double kEdgeInset = 16;
}  // namespace

platform::Point contextMenuPosition(std::string_view x, std::string_view y, const platform::Rect& screen,
                                    platform::Point pointer) {
  platform::Point p;
  if (x == "center")
    p.x = screen.x + 0.4 * screen.width;
  else if (x == "left")
    p.x = screen.x + kEdgeInset;
  else if (x == "right")
    p.x = screen.x + screen.width - kEdgeInset;
  else if (x == "cursor" || x == "mouse" || x.empty())
    p.x = pointer.x;
  else
    p.x = screen.x + realFromText(x);

  if (y == "center")
    p.y = screen.y + 0.5 * screen.height;
  else if (y == "top")
    p.y = screen.y + kEdgeInset;
  else if (y == "bottom")
    p.y = screen.y + screen.height - kEdgeInset;
  else if (y == "cursor" || y == "mouse" || y.empty())
    p.y = pointer.y;
  else
    p.y = screen.y + realFromText(y);
  return p;
}

ContextMenu::ContextMenu(HollyhockAppDelegate& app) : app_(app), self_(std::make_shared<ContextMenu*>(this)) {}

ContextMenu::~ContextMenu() = default;

void ContextMenu::scheduleShowContextMenu(std::shared_ptr<Menu> menu) {
  runLater(kShowDelaySeconds, [weak = std::weak_ptr<ContextMenu*>(self_), menu = std::move(menu)] {
    if (auto self = weak.lock()) (*self)->showContextMenu(menu);
  });
}

void ContextMenu::showContextMenu(std::shared_ptr<Menu> menu) {
  if (!menu) return;
  auto& platform = app_.platform();
  if (!platform.menus) return;
  const platform::Point pointer = platform.input->pointer();
  // Off every screen, the main screen stands in, so that the menu stays within reach.
  std::optional<platform::ScreenInfo> screen = app_.appRecords().screenOnCursor();
  if (!screen && !app_.appRecords().screens().empty()) screen = app_.appRecords().screens().front();
  const platform::Rect frame = screen ? screen->frame : platform::Rect{};
  const auto& builder = app_.menuBuilder();
  const platform::Point topLeft = contextMenuPosition(builder.contextMenuX, builder.contextMenuY, frame, pointer);
  // One menu at a time: an open one closes first, reporting its closing as usual.
  platform.menus->closeMenu();
  if (!contextMenuWindow_) contextMenuWindow_ = platform.menus->createAnchor();
  platform.menus->popUpContextMenu(std::move(menu), *contextMenuWindow_, topLeft);
}

}  // namespace quillet
