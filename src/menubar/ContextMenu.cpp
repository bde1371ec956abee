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

// One axis: "center" stands for a fraction of the screen's extent, nearWord and farWord for
// points just inside its edges, and a number for an offset from the near edge.
double axisPosition(std::string_view text, double origin, double extent, double pointer, double centerFraction,
                    std::string_view nearWord, std::string_view farWord) {
  if (text == "center") return origin + centerFraction * extent;
  if (text == nearWord) return origin + kEdgeInset;
  if (text == farWord) return origin + extent - kEdgeInset;
  if (text == "cursor" || text == "mouse" || text.empty()) return pointer;
  return origin + realFromText(text);
}

}  // namespace

platform::Point contextMenuPosition(std::string_view x, std::string_view y, const platform::Rect& screen,
                                    platform::Point pointer) {
  return {axisPosition(x, screen.x, screen.width, pointer.x, 0.4, "left", "right"),
          axisPosition(y, screen.y, screen.height, pointer.y, 0.5, "top", "bottom")};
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
