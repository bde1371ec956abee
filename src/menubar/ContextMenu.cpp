#include "menubar/ContextMenu.h"

#include "core/AppRecords.h"
#include "library/ScriptValue.h"
#include "library/loop/MainLoop.h"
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

ContextMenu::ContextMenu(const MenuBuilder& builder, AppRecords& appRecords, platform::MenuPresenter* menus,
                         platform::InputState& input)
    : builder_(builder), appRecords_(appRecords), menus_(menus), input_(input),
      self_(std::make_shared<ContextMenu*>(this)) {}

ContextMenu::~ContextMenu() = default;

void ContextMenu::scheduleShowContextMenu(std::shared_ptr<Menu> menu) {
  runLater(kShowDelaySeconds, [weak = std::weak_ptr<ContextMenu*>(self_), menu = std::move(menu)] {
    if (auto self = weak.lock()) (*self)->showContextMenu(menu);
  });
}

void ContextMenu::showContextMenu(std::shared_ptr<Menu> menu) {
  if (!menu) return;
  if (!menus_) return;
  const platform::Point pointer = input_.pointer();
  // Off every screen, the main screen stands in, so that the menu stays within reach.
  std::optional<platform::ScreenInfo> screen = appRecords_.screenOnCursor();
  if (!screen && !appRecords_.screens().empty()) screen = appRecords_.screens().front();
  const platform::Rect frame = screen ? screen->frame : platform::Rect{};
  const platform::Point topLeft = contextMenuPosition(builder_.contextMenuX, builder_.contextMenuY, frame, pointer);
  // One menu at a time: an open one closes first, reporting its closing as usual.
  menus_->closeMenu();
  if (!contextMenuWindow_) contextMenuWindow_ = menus_->createAnchor();
  menus_->popUpContextMenu(std::move(menu), *contextMenuWindow_, topLeft);
}

}  // namespace quillet
