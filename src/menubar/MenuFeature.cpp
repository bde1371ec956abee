// The status item and the menus in the runtime: the menu builder, the status item and the context
// menu with their settings keys, and their control operations: clicking the item, choosing a menu
// item by its path of titles, closing the open menu, and the `statusItem` and `openMenu` parts of
// `state`.

#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCatalogue.h"
#include "menubar/ContextMenu.h"
#include "menubar/MenuBuilder.h"
#include "menubar/MenuImages.h"
#include "menubar/MenuSettings.h"
#include "menubar/StatusItem.h"
#include "platform/Platform.h"

namespace quillet {
namespace {

using nlohmann::json;

// What the control operations drive: the status item, and the menus the platform shows (nothing
// on a backend that shows none).
struct MenuControlTarget {
  StatusItem& statusItem;
  platform::MenuPresenter* menus;
};

// The state carries the size and not the pixels, so two different images of 16 by 16 give the same
// JSON.
json imageJson(const Image& image) { return {{"width", image.width}, {"height", image.height}}; }

// Gives one object per run, in text order. The keys in the initialiser are present in each object;
// color, baseline and link are left out when unset, so a reader takes a missing "baseline" as 0.
json styledJson(const StyledText& text) {
  json runs = json::array();
  for (const auto& run : text.runs) {
    const auto& s = run.style;
    json r{{"text", run.text}, {"bold", s.bold},         {"italic", s.italic},
           {"underline", s.underline}, {"strikethrough", s.strikethrough}, {"size", s.size}};
    if (s.color) r["color"] = *s.color;
    if (s.baseline) r["baseline"] = s.baseline;
    if (s.link) r["link"] = *s.link;
    runs.push_back(std::move(r));
  }
  return runs;
}

// Off leaves the switch and shares the last return, so a value outside the enum reads as "off"
// too.
std::string_view stateName(MenuItemState state) {
  switch (state) {
    case MenuItemState::On: return "on";
    case MenuItemState::Mixed: return "mixed";
    case MenuItemState::Off: break;
  }
  return "off";
}

json menuJson(const Menu& menu) {
  json items = json::array();
  for (const auto& item : menu.items) {
    // A separator has no title, tag or state to report, but it still takes its place in the list,
    // so positions in the JSON match positions in menu.items.
    if (item.separator) {
      items.push_back({{"separator", true}});
      continue;
    }
    json i{{"title", item.title}, {"tag", item.tag}, {"state", stateName(item.state)}, {"enabled", item.enabled}};
    if (item.image) i["image"] = imageJson(*item.image);
    if (item.styledTitle) i["styled"] = styledJson(*item.styledTitle);
    // Menu trees are at most kMaxMenuDepth deep, so recursion is bounded.
    if (item.submenu) i["submenu"] = menuJson(*item.submenu);
    items.push_back(std::move(i));
  }
  return {{"items", std::move(items)}};
}

std::string_view kindName(platform::MenuKind kind) {
  switch (kind) {
    case platform::MenuKind::PopupMenu: return "PopupMenu";
    case platform::MenuKind::ContextMenu: return "ContextMenu";
    case platform::MenuKind::Menu: break;
  }
  return "Menu";
}

// Writes both keys on each call. Null stands for "no item" or "no open menu", so a reader can tell
// that from a state without the menu parts.
void addMenuState(MenuControlTarget& target, json& state) {
  json item = nullptr;
  // look() is null exactly while no platform item exists, so this is also the test for existence.
  // The values come from what StatusItem recorded, not from a query to the platform.
  if (const auto* look = target.statusItem.look()) {
    item = {{"length", look->length}, {"title", look->title}};
    if (look->styledTitle) item["styled"] = styledJson(*look->styledTitle);
    if (!look->toolTip.empty()) item["tooltip"] = look->toolTip;
    if (look->image) item["image"] = imageJson(*look->image);
    if (look->alternateImage) item["alternateImage"] = imageJson(*look->alternateImage);
    if (look->menu) item["menu"] = menuJson(*look->menu);
  }
  state["statusItem"] = std::move(item);

  json open = nullptr;
  // Without a presenter, and with one that has no open menu, the key stays null.
  if (target.menus)
    if (auto menu = target.menus->openMenu()) {
      open = {{"type", kindName(menu->kind)}};
      // x and y are left out together when the open menu has no position of its own.
      if (menu->position) {
        open["x"] = menu->position->x;
        open["y"] = menu->position->y;
      }
      open["menu"] = menuJson(*menu->menu);
    }
  state["openMenu"] = std::move(open);
}

const StateContributorFor<MenuControlTarget> kMenuStateParts[] = {addMenuState};

// The button is checked before the item, so a wrong button is reported even when there is no item.
// A request without "button" is a left click.
ControlAnswer clickOp(MenuControlTarget& target, const json& request) {
  const std::string button = request.value("button", "left");
  platform::StatusClick click;
  if (button == "left")
    click = platform::StatusClick::Left;
  else if (button == "double")
    click = platform::StatusClick::Double;
  else if (button == "right")
    click = platform::StatusClick::Right;
  else
    return ControlError{"\"button\" must be \"left\", \"right\" or \"double\""};
  auto* item = target.statusItem.platformItem();
  if (!item) return ControlError{"there is no status item"};
  // The click goes in through the platform item instead of calling clickStatusItem() directly, so
  // the platform's own handling of the click is part of what is exercised.
  item->performClick(click);
  return json::object();
}

// Takes one title per menu level: ["Tools", "Reset"] names the item "Reset" in the submenu of
// "Tools". The whole path is checked and copied before a menu is opened, so a bad element late in
// the list has no effect on the screen.
ControlAnswer chooseOp(MenuControlTarget& target, const json& request) {
  const json& path = request.at("path");
  if (!path.is_array() || path.empty()) return ControlError{"\"path\" must be a non-empty list of titles"};
  std::vector<std::string> titles;
  for (const auto& title : path) {
    if (!title.is_string()) return ControlError{"\"path\" must be a non-empty list of titles"};
    titles.push_back(title.get<std::string>());
  }
  auto* menus = target.menus;
  if (!menus) return ControlError{"this backend shows no menus"};
  // With no menu open, the status item's menu is opened as a click would, once the path is
  // known to lead somewhere: a request that fails changes nothing.
  if (!menus->openMenu())
    if (const auto* look = target.statusItem.look(); look && look->menu) {
      // The look-up runs on the recorded menu, because no menu is open yet that chooseItem could
      // search.
      const ItemPathResult found = itemAtTitlePath(*look->menu, titles).result;
      if (found == ItemPathResult::Disabled) return ControlError{"that item is disabled"};
      if (found == ItemPathResult::NotFound) return ControlError{"no item to choose at that path"};
      // platformItem() cannot be null here: look() returned a value, and it does so only while the
      // item exists.
      target.statusItem.platformItem()->performClick(platform::StatusClick::Left);
    }
  // If a menu was already open, the path has not been looked up yet and this result alone decides.
  // NoOpenMenu is what remains when nothing was open and the status item is absent or has no menu.
  switch (menus->chooseItem(titles)) {
    case platform::ChooseResult::Chosen: return json::object();
    case platform::ChooseResult::NoOpenMenu: return ControlError{"no menu is open and the status item has none"};
    case platform::ChooseResult::NotFound: return ControlError{"no item to choose at that path"};
    case platform::ChooseResult::Disabled: return ControlError{"that item is disabled"};
  }
  // Each named result returns inside the switch; this answers for a value outside them.
  return ControlError{"no item to choose at that path"};
}

// A backend without menus and a backend with none open give the same error, as there is nothing to
// close in either case.
ControlAnswer closeOp(MenuControlTarget& target, const json&) {
  if (!target.menus || !target.menus->closeMenu()) return ControlError{"no menu is open"};
  return json::object();
}

const ControlOpFor<MenuControlTarget> kMenuOps[] = {{"click", clickOp}, {"choose", chooseOp}, {"close", closeOp}};

// The third column holds event names. The three click names are the strings that StatusItem passes
// to callEventHandler, so a name changed here has to change there as well.
constexpr HandlerEntry kMenuHandlers[] = {
    {"doSelectMenuItem", "title, tag", "selectmenuitem", "a menu item of the script's menus is chosen"},
    {"doMenuDidClose", "", "menudidclose", "a menu closes without a choice"},
    {"doClickMenuBarItem", "", "clickmenubaritem", "a left click on a status item without a menu"},
    {"doDoubleClickMenuBarItem", "", "doubleclickmenubaritem", "a double (or middle) click on the status item"},
    {"doRightClickMenuBarItem", "", "rightclickmenubaritem", "a right click on the status item"},
};

}  // namespace

// The order of creation follows the references: the images come first because the builder and the
// status item use them, the context menu needs the builder, and the two targets need the finished
// parts.
void installMenus(FeatureServices& services) {
  auto& components = services.components;
  auto& platform = services.platform;
  auto& images = components.make<MenuImages>(services.log, services.diagnostics);
  auto& builder =
      components.make<MenuBuilder>(services.calls, services.appRecords, services.lifecycle, services.bundle, images);
  // The status bar and the screens may be null. StatusItem then creates no item, and its setters
  // do nothing.
  auto& statusItem =
      components.make<StatusItem>(services.calls, services.appRecords, platform.statusBar.get(), platform.screens.get(), images);
  // The input backend is dereferenced here, so it has to exist, unlike the menu presenter, which
  // is passed as a pointer.
  auto& contextMenu = components.make<ContextMenu>(builder, services.appRecords, platform.menus.get(), *platform.input);
  // Set only now because the two refer to each other: the context menu takes the builder in its
  // constructor, so the builder can learn of the context menu only afterwards.
  builder.onMenuClosed = [&contextMenu] { contextMenu.releaseContextMenuWindow(); };
  auto& settingsTarget = components.make<MenuSettingsTarget>(builder, statusItem, contextMenu, services.log);
  services.settings.addRows(menuSettingsRows(), settingsTarget);
  services.settings.addKeysReadBeside(menuKeysReadBeside());
  // Made as a component and not as a local, since the operations run long after this function has
  // returned. The operations and the state part share this one target.
  auto& controlTarget = components.make<MenuControlTarget>(statusItem, platform.menus.get());
  services.control.addOps(kMenuOps, controlTarget);
  services.control.addStateContributors(kMenuStateParts, controlTarget);
  services.handlers.addEntries(kMenuHandlers);
}

}  // namespace quillet
