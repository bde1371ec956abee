#pragma once
// The applet's status item: created by the first setting that labels it or gives it a menu,
// shaped, labelled, given a menu or made to pop one up, removed; its clicks become script events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "library/ScriptValue.h"
#include "model/Menu.h"
#include "platform/Screens.h"
#include "platform/StatusItemLook.h"

namespace quillet {

class AppRecords;
class HandlerCallService;
class MenuImages;

class StatusItem {
public:
  // statusBar, screens: nothing where the desktop has none.
  StatusItem(HandlerCallService& calls, AppRecords& appRecords, platform::StatusBar* statusBar, platform::Screens* screens,
             MenuImages& images);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Applied when the item is created; 0 keeps the platform's default.
  uint64_t sendActionOnFlag = 0;
  int32_t menuBarItemImageMaxWidth = 0;
  int32_t menuBarItemImageMaxHeight;
  int32_t menuBarItemAlternateImageMaxWidth = 0;
  int32_t menuBarItemAlternateImageMaxHeight;

  // The bits of the "sendactionon" names (a list of names, or one name).
  static uint64_t clickMaskForNames(const ScriptValue& names);
  // A settings value as a length in points, or one of the special lengths; nothing is variable.
  static double getMenuBarItemLength(const ScriptValue* value);

  bool exists() const { return item_ != nullptr; }
  // Creates the item with that length unless it exists.
  void statusItemWithLength(const ScriptValue* length);
  void removeStatusItem();

  // These change an existing item only.
  void setLength(double length);
  void setTitle(const std::string& title);
  void setStyledTitle(const StyledText& title);
  void setToolTip(const std::string& toolTip);
  void setMenu(std::shared_ptr<Menu> menu);
  void popUpStatusItemMenu(std::shared_ptr<Menu> menu);

  // "menubaritemimage" (alternate: "menubaritemalternateimage"): empty text removes the image;
  // "icon <name>" anywhere in the entry is an application's icon; anything else a path or URL.
  // The item is created (with lengthEntry) only when there is an image to set or one to remove.
  void setImageFromEntry(const std::string& entry, bool alternate, const ScriptValue* lengthEntry);

  void clickStatusItem();
  void doubleClickStatusItem();
  void statusItem_rightMouseDown();

  // What the item shows; nothing when there is no item.
  const platform::StatusItemLook* look() const { return item_ ? &look_ : nullptr; }
  platform::StatusBarItem* platformItem() { return item_.get(); }

private:
  void deliver(std::string_view eventName);

  HandlerCallService& calls_;
  AppRecords& appRecords_;
  platform::StatusBar* statusBar_;
  MenuImages& images_;
  std::unique_ptr<platform::StatusBarItem> item_;
  platform::StatusItemLook look_;
};

}  // namespace quillet
