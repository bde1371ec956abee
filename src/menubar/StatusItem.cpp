/*
 * Creates, changes and removes the applet's single status item and turns its clicks into script
 * events. The platform item and the recorded look change together: a setter does nothing without
 * an item, and otherwise updates the record and passes the value on, so look() can answer without
 * asking the platform. statusItemWithLength is the one place that creates the item and has to run
 * before the setters. Clicks come back through callbacks given at creation and end in deliver().
 */
#include "menubar/StatusItem.h"

#include <cmath>

#include "core/AppRecords.h"
#include "core/HandlerCallService.h"
#include "library/Regex.h"
#include "library/Text.h"
#include "library/TextualForm.h"
#include "menubar/MenuImages.h"

namespace quillet {

namespace {

struct ClickName {
  std::string_view name;
  uint64_t bit;
};
// Two spellings lead to each bit. They are compared exactly, so "leftmouseup" is not known.
constexpr ClickName kClickNames[] = {
    {"LeftMouseUp", platform::ClickMask::kLeftMouseUp},
    {"NSLeftMouseUpMask", platform::ClickMask::kLeftMouseUp},
    {"LeftMouseDown", platform::ClickMask::kLeftMouseDown},
    {"NSLeftMouseDownMask", platform::ClickMask::kLeftMouseDown},
    {"LeftMouseDragged", platform::ClickMask::kLeftMouseDragged},
    {"NSLeftMouseDraggedMask", platform::ClickMask::kLeftMouseDragged},
    {"Periodic", platform::ClickMask::kPeriodic},
    {"NSPeriodicMask", platform::ClickMask::kPeriodic},
};

// The fraction is cut off, not rounded: a height of 24.7 gives 24. Without screens the height is
// 0.
int32_t menuBarHeight(platform::Screens* screens) {
  return screens ? int32_t(std::trunc(screens->menuBarHeight())) : 0;
}

}  // namespace

StatusItem::StatusItem(HandlerCallService& calls, AppRecords& appRecords, platform::StatusBar* statusBar,
                       platform::Screens* screens, MenuImages& images)
    : menuBarItemImageMaxHeight(menuBarHeight(screens)),
      menuBarItemAlternateImageMaxHeight(menuBarHeight(screens)),
      calls_(calls),
      appRecords_(appRecords),
      statusBar_(statusBar),
      images_(images) {
  // The callback holds a bare pointer to this object, which is why the destructor takes it back:
  // the records are only referenced here and may live longer.
  appRecords_.statusItemVisible = [this] { return exists(); };
}

StatusItem::~StatusItem() { appRecords_.statusItemVisible = nullptr; }

uint64_t StatusItem::clickMaskForNames(const ScriptValue& names) {
  // Wrapping a lone value in a list lets one name and a list of names go through the same loop.
  const ScriptList single{names};
  const ScriptList& list = names.isList() ? names.list() : single;
  uint64_t mask = 0;
  for (const auto& name : list) {
    // Elements that are not text and unknown names add nothing. A repeated name sets the same bit
    // again, so duplicates are harmless.
    if (!name.isText()) continue;
    for (const auto& known : kClickNames)
      if (known.name == name.text()) mask |= known.bit;
  }
  return mask;
}

// Null, "Variable" and values without a number give the variable length, "Square" gives the square
// one in upper or lower case, and the text "30" and the number 30 both give 30.
double StatusItem::getMenuBarItemLength(const ScriptValue* value) {
  if (!value) return platform::kVariableStatusItemLength;
  if (value->isText()) {
    const std::string word = lowercased(value->text());
    if (word == "square") return platform::kSquareStatusItemLength;
    if (word == "variable") return platform::kVariableStatusItemLength;
    return integerFromText(value->text());
  }
  // Numbers count in whole points; values without a number are left to the content.
  if (auto points = readInteger(*value)) return *points;
  return platform::kVariableStatusItemLength;
}

void StatusItem::statusItemWithLength(const ScriptValue* length) {
  // An existing item is left as it is, length included, so callers may call this before each
  // change. Without a status bar the item stays null.
  if (item_ || !statusBar_) return;
  look_ = {};
  look_.length = getMenuBarItemLength(length);
  // The callbacks capture this object, which also owns the item that holds them.
  platform::StatusItemActions actions{
      [this] { clickStatusItem(); },
      [this] { doubleClickStatusItem(); },
      [this] { statusItem_rightMouseDown(); },
  };
  item_ = statusBar_->addItem(look_.length, sendActionOnFlag, std::move(actions));
}

void StatusItem::removeStatusItem() {
  // Both are cleared together, so look() turns null and a later creation does not inherit an old
  // title or menu.
  item_.reset();
  look_ = {};
}

void StatusItem::setLength(double length) {
  if (!item_) return;
  look_.length = length;
  item_->setLength(length);
}

void StatusItem::setTitle(const std::string& title) {
  if (!item_) return;
  look_.title = title;
  // Without this reset the state would go on reporting the earlier styled title beside the new
  // plain one.
  look_.styledTitle.reset();
  item_->setTitle(title);
}

void StatusItem::setStyledTitle(const StyledText& title) {
  if (!item_) return;
  // The plain text is recorded as well, so the title can be read whichever setter was used.
  look_.title = title.plain();
  look_.styledTitle = title;
  item_->setStyledTitle(title);
}

void StatusItem::setToolTip(const std::string& toolTip) {
  if (!item_) return;
  look_.toolTip = toolTip;
  item_->setToolTip(toolTip);
}

void StatusItem::setMenu(std::shared_ptr<Menu> menu) {
  if (!item_) return;
  // The pointer is copied before it is moved on, so the record and the platform item share one
  // menu.
  look_.menu = menu;
  item_->setMenu(std::move(menu));
}

void StatusItem::popUpStatusItemMenu(std::shared_ptr<Menu> menu) {
  if (item_ && menu) item_->popUpMenu(std::move(menu));
}

void StatusItem::setImageFromEntry(const std::string& entry, bool alternate, const ScriptValue* lengthEntry) {
  std::optional<Image> image;
  if (!entry.empty()) {
    // The pattern is compiled once, on first use. "icon /Apps/Draw.app" captures "/Apps/Draw.app"
    // and asks for that application's icon; an entry without a match is passed on whole.
    static std::optional<Regex> iconPattern = Regex::compile("icon (.+)");
    auto match = iconPattern ? iconPattern->firstMatch(entry) : std::nullopt;
    const bool fromIcon = match && match->size() > 1 && (*match)[1];
    image = images_.image(fromIcon ? std::string_view(*(*match)[1]) : std::string_view(entry), fromIcon, "the status item");
    // A source without an image stops before the creation below, so it neither makes an empty item
    // nor replaces the image shown. Only empty text goes on with no image, which is how removal
    // works.
    if (!image) return;
    if (alternate)
      image->setSizeWithMaxWidth(float(menuBarItemAlternateImageMaxWidth), float(menuBarItemAlternateImageMaxHeight));
    else
      image->setSizeWithMaxWidth(float(menuBarItemImageMaxWidth), float(menuBarItemImageMaxHeight));
  }
  statusItemWithLength(lengthEntry);
  if (!item_) return;
  if (alternate) {
    look_.alternateImage = image;
    item_->setAlternateImage(image);
  } else {
    look_.image = image;
    item_->setImage(image);
  }
}

void StatusItem::deliver(std::string_view eventName) {
  // The event carries no arguments, in line with the empty parameter columns of the click
  // handlers.
  calls_.callEventHandler(eventName, {});
}

void StatusItem::clickStatusItem() { deliver("clickmenubaritem"); }
void StatusItem::doubleClickStatusItem() { deliver("doubleclickmenubaritem"); }
void StatusItem::statusItem_rightMouseDown() { deliver("rightclickmenubaritem"); }

}  // namespace quillet
