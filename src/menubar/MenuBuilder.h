#pragma once
// Menus from menu item lists: the "---" directives, the cache of the four most recently used
// menus, the automatic login, version and Quit items, and what choosing an item or closing a
// menu does.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/ScriptValue.h"
#include "menubar/LoginItem.h"
#include "model/Menu.h"

namespace quillet {

class AppRecords;
class HandlerCallService;
class Lifecycle;
class MenuImages;
struct AppletBundle;

inline constexpr std::string_view kVersionString = "MADE BY Quillet 1.2.2";
// Menu types, as the settings keys pass them.
inline constexpr std::string_view kMenuType = "Menu";
inline constexpr std::string_view kPopupMenuType = "PopupMenu";
inline constexpr std::string_view kContextMenuType = "ContextMenu";
inline constexpr size_t kMenuCacheSize = 4;
// Submenus nested deeper than this are built but attached to nothing, so never shown: the tree
// stays shallow enough to walk, show and free without exhausting the stack.
inline constexpr size_t kMaxMenuDepth = 64;
// Longer menu item lists (entries and directives together) are refused with a log line.
inline constexpr size_t kMaxMenuEntries = 10000;

// The entries of a menu item list that make lines: text, and numbers in their text form; other
// values are left out.
std::vector<std::string> menuLines(const ScriptList& list);

// The directives a menu line may begin with ("---submenu", "---tag", ...), in the order they are
// tried.
std::vector<std::string_view> menuDirectiveNames();

// A cache key: the lines of the list, compared one by one. (Joining them into one text would make
// ("ab", "c") and ("a", "bc") one key.)
using MenuCacheKey = std::vector<std::string>;

class MenuBuilder final : public MenuTarget {
public:
  MenuBuilder(HandlerCallService& calls, AppRecords& appRecords, Lifecycle& lifecycle, const AppletBundle& bundle,
              MenuImages& images);

  // Runs when a menu closes, with or without a choice, before the script hears of it.
  std::function<void()> onMenuClosed;

  // From the cache or built, with the automatic items of the menu type. Never nothing.
  std::shared_ptr<Menu> menuFromMenuRawTextArray(const ScriptList& list, std::string_view menuType);
  // A new menu from the lines; every item gets the action with the delegate as its target, and
  // the root menu gets the delegate.
  std::shared_ptr<Menu> menuWithArray(const std::vector<std::string>& lines, MenuTarget* delegate, MenuAction action);
  // The cached menu whose key holds the lines of list, moved to the front; nothing when none has.
  std::shared_ptr<Menu> findMenuFromCache(const ScriptList& list);

  void selectMenu(const MenuItem& item);
  void chooseLaunchAutomaticallyOnLogin(MenuItem& item);
  void performMenuAction(MenuAction action, MenuItem& item) override;
  void menuDidClose(Menu& menu, MenuClosing closing) override;

  const LoginItem& loginItem() const { return loginItem_; }
  const std::vector<std::shared_ptr<Menu>>& prevMenuArray() const { return prevMenuArray_; }
  const std::vector<MenuCacheKey>& prevMenuTextArray() const { return prevMenuTextArray_; }

  bool isAddLaunchAutomaticallyOnLoginMenuItem = true;
  bool isAddVersionMenuItem = true;
  bool isAddQuitMenuItem = true;
  // Menu types that get each automatic item; empty: every type.
  std::vector<std::string> addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray;
  std::vector<std::string> addVersionMenuItemTypeArray;
  std::vector<std::string> addQuitMenuItemMenuTypeArray;
  // The context-menu position texts left by the last build.
  std::string contextMenuX;
  std::string contextMenuY;

private:
  void addAutomaticItems(Menu& menu, std::string_view menuType);
  void remember(std::shared_ptr<Menu> menu, MenuCacheKey key);

  HandlerCallService& calls_;
  AppRecords& appRecords_;
  Lifecycle& lifecycle_;
  MenuImages& images_;
  std::string appletName_;
  LoginItem loginItem_;
  std::vector<std::shared_ptr<Menu>> prevMenuArray_;
  std::vector<MenuCacheKey> prevMenuTextArray_;
};

}  // namespace quillet
