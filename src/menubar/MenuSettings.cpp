#include "menubar/MenuSettings.h"

#include <fmt/format.h>

#include "commands/Command.h"
#include "core/HollyhockAppDelegate.h"
#include "core/SettingsInterpreter.h"
#include "menubar/ContextMenu.h"
#include "menubar/MenuBuilder.h"
#include "menubar/StatusItem.h"

namespace quillet {
namespace {

using App = HollyhockAppDelegate;

void setFlag(bool& field, const ScriptValue& value) {
  if (auto flag = readIntegerFlag(value)) field = *flag;
}

// A list's elements as the names they hold; a value that is not a list changes nothing.
void setTypeList(std::vector<std::string>& field, const ScriptValue& value) {
  if (!value.isList()) return;
  field.clear();
  for (const auto& element : value.list())
    if (auto name = textualForm(element)) field.push_back(std::move(*name));
}

// Whether a menu item list is a list within the entry cap; a longer one is refused with a log
// line and changes nothing.
bool isMenuList(App& app, const ScriptValue& value, std::string_view key) {
  if (!value.isList()) return false;
  if (value.list().size() <= kMaxMenuEntries) return true;
  app.log().write(fmt::format("\"{}\" of {} entries was refused: a menu item list has at most {} entries", key,
                              value.list().size(), kMaxMenuEntries));
  return false;
}

void setLimit(int32_t& field, const ScriptValue& value) {
  if (auto limit = readInteger(value)) field = *limit;
}

// A label: the missing value and values without a text form change nothing.
std::optional<std::string> labelText(const ScriptValue& value) {
  if (value.isMissing()) return std::nullopt;
  return textualForm(value);
}

const ScriptValue* lengthEntry(const ScriptRecord& record) { return findKey(record, "menubaritemlength"); }

const SettingsRow kRows[] = {
    {"sendactionon",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       app.statusItem().sendActionOnFlag = StatusItem::clickMaskForNames(v);
     }},
    {"autoaddquitmenuitem",
     [](App& app, const ScriptValue& v, const ScriptRecord&) { setFlag(app.menuBuilder().isAddQuitMenuItem, v); }},
    {"autoaddlaunchautomaticallyonloginmenuitem",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       setFlag(app.menuBuilder().isAddLaunchAutomaticallyOnLoginMenuItem, v);
     }},
    {"autoaddlaunchonloginmenuitem",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       setFlag(app.menuBuilder().isAddLaunchAutomaticallyOnLoginMenuItem, v);
     }},
    {"autoaddquitmenuitemmenutype",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       setTypeList(app.menuBuilder().addQuitMenuItemMenuTypeArray, v);
     }},
    {"autoaddlaunchautomaticallyonloginmenuitemmenutype",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       setTypeList(app.menuBuilder().addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray, v);
     }},
    {"autoaddlaunchonloginmenuitemmenutype",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       setTypeList(app.menuBuilder().addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray, v);
     }},
    {"autoaddversionmenuitem",
     [](App& app, const ScriptValue& v, const ScriptRecord&) { setFlag(app.menuBuilder().isAddVersionMenuItem, v); }},
    {"autoaddversionmenuitemmenutype",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       setTypeList(app.menuBuilder().addVersionMenuItemTypeArray, v);
     }},
    {"menubaritemimagemaxwidth",
     [](App& app, const ScriptValue& v, const ScriptRecord&) { setLimit(app.statusItem().menuBarItemImageMaxWidth, v); }},
    {"menubaritemimagemaxheight",
     [](App& app, const ScriptValue& v, const ScriptRecord&) { setLimit(app.statusItem().menuBarItemImageMaxHeight, v); }},
    {"menubaritemalternateimagemaxwidth",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       setLimit(app.statusItem().menuBarItemAlternateImageMaxWidth, v);
     }},
    {"menubaritemalternateimagemaxheight",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       setLimit(app.statusItem().menuBarItemAlternateImageMaxHeight, v);
     }},
    {"removemenubaritem",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (readIntegerFlag(v).value_or(false)) app.statusItem().removeStatusItem();
     }},
    {"menubaritelength",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       app.statusItem().setLength(StatusItem::getMenuBarItemLength(&v));
     }},
    {"menubaritemtitle",
     [](App& app, const ScriptValue& v, const ScriptRecord& record) {
       auto title = labelText(v);
       if (!title) return;
       app.statusItem().statusItemWithLength(lengthEntry(record));
       app.statusItem().setTitle(*title);
     }},
    {"menubaritemhtmltitle",
     [](App& app, const ScriptValue& v, const ScriptRecord& record) {
       auto html = labelText(v);
       if (!html) return;
       std::optional<std::string> baseUrl;
       if (const ScriptValue* base = findKey(record, "menubaritemhtmltitlebaseurl")) baseUrl = labelText(*base);
       app.statusItem().statusItemWithLength(lengthEntry(record));
       app.statusItem().setStyledTitle(renderHtml(*html, baseUrl));
     }},
    {"menubaritemtooltip",
     [](App& app, const ScriptValue& v, const ScriptRecord& record) {
       auto toolTip = labelText(v);
       if (!toolTip) return;
       app.statusItem().statusItemWithLength(lengthEntry(record));
       app.statusItem().setToolTip(*toolTip);
     }},
    {"menubaritemimage",
     [](App& app, const ScriptValue& v, const ScriptRecord& record) {
       if (v.isText()) app.statusItem().setImageFromEntry(v.text(), false, lengthEntry(record));
     }},
    {"menubaritemalternateimage",
     [](App& app, const ScriptValue& v, const ScriptRecord& record) {
       if (v.isText()) app.statusItem().setImageFromEntry(v.text(), true, lengthEntry(record));
     }},
    {"menuitemlist",
     [](App& app, const ScriptValue& v, const ScriptRecord& record) {
       if (!isMenuList(app, v, "menuitemlist")) return;
       std::shared_ptr<Menu> menu;
       if (!v.list().empty()) menu = app.menuBuilder().menuFromMenuRawTextArray(v.list(), kMenuType);
       app.statusItem().statusItemWithLength(lengthEntry(record));
       app.statusItem().setMenu(std::move(menu));
     }},
    {"popupmenuitemlist",
     [](App& app, const ScriptValue& v, const ScriptRecord& record) {
       if (!isMenuList(app, v, "popupmenuitemlist") || v.list().empty()) return;
       auto menu = app.menuBuilder().menuFromMenuRawTextArray(v.list(), kPopupMenuType);
       app.statusItem().statusItemWithLength(lengthEntry(record));
       app.statusItem().popUpStatusItemMenu(std::move(menu));
     }},
    {"contextmenuitemlist",
     [](App& app, const ScriptValue& v, const ScriptRecord&) {
       if (!isMenuList(app, v, "contextmenuitemlist") || v.list().empty()) return;
       app.contextMenu().scheduleShowContextMenu(app.menuBuilder().menuFromMenuRawTextArray(v.list(), kContextMenuType));
     }},
};

}  // namespace

std::span<const SettingsRow> menuSettingsRows() { return kRows; }

}  // namespace quillet
