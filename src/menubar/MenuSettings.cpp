/*
 * Turns the keys of a settings record into changes of the status item, the menu builder and the
 * context menu. Each table row joins an order number and a key to a function that converts the
 * value and applies it to the target. The order matters: limits and flags are stored before the
 * rows that build images and menus with them, and removal comes before the rows that create an
 * item. Rows that label the item or give it a menu first see to it that it exists, because the
 * setters do nothing without one.
 */
#include "menubar/MenuSettings.h"

#include <fmt/format.h>

#include "library/SystemLog.h"
#include "library/TextualForm.h"
#include "menubar/ContextMenu.h"
#include "menubar/MenuBuilder.h"
#include "menubar/StatusItem.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

using Menus = MenuSettingsTarget;

// A value that does not read as a flag keeps the earlier setting instead of switching it off.
void setFlag(bool& field, const ScriptValue& value) {
  if (auto flag = readIntegerFlag(value)) field = *flag;
}

// A list's elements as the names they hold; a value that is not a list changes nothing.
void setTypeList(std::vector<std::string>& field, const ScriptValue& value) {
  // The test comes before clear(), so a wrong value does not lose the names already stored. A list
  // replaces them and is not added to them: an empty list leaves none, and elements without a text
  // form are skipped.
  if (!value.isList()) return;
  field.clear();
  for (const auto& element : value.list())
    if (auto name = textualForm(element)) field.push_back(std::move(*name));
}

// Whether a menu item list is a list within the entry cap; a longer one is refused with a log
// line and changes nothing.
bool isMenuList(Menus& menus, const ScriptValue& value, std::string_view key) {
  // A value that is no list is turned down without a log line; only the overlong list is reported.
  // The cap is inclusive, so a list of exactly kMaxMenuEntries passes.
  if (!value.isList()) return false;
  if (value.list().size() <= kMaxMenuEntries) return true;
  menus.log.write(fmt::format("\"{}\" of {} entries was refused: a menu item list has at most {} entries", key,
                              value.list().size(), kMaxMenuEntries));
  return false;
}

// An unreadable number keeps the limit in force, which for the heights is at first the menu bar
// height set by the StatusItem constructor.
void setLimit(int32_t& field, const ScriptValue& value) {
  if (auto limit = readInteger(value)) field = *limit;
}

// A label: the missing value and values without a text form change nothing.
std::optional<std::string> labelText(const ScriptValue& value) {
  // The missing value is turned away before textualForm sees it, so the outcome does not depend on
  // whether it has a text form.
  if (value.isMissing()) return std::nullopt;
  return textualForm(value);
}

// Null when the record has no such key, which getMenuBarItemLength reads as the variable length.
// The entry matters only to a row that creates the item; an existing item keeps its length.
const ScriptValue* lengthEntry(const ScriptRecord& record) { return findKey(record, "menubaritemlength"); }

const SettingsRowFor<Menus> kMenuSettingsRows[] = {
    {210, "sendactionon", K::TextList,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       // The mask is replaced, not merged, so a value without a known name sets it to 0. It is
       // handed to the platform when the item is created and does not reach an item that already
       // exists.
       menus.statusItem.sendActionOnFlag = StatusItem::clickMaskForNames(v);
     }},
    {220, "autoaddquitmenuitem", K::Flag,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) { setFlag(menus.builder.isAddQuitMenuItem, v); }},
    {230, "autoaddlaunchautomaticallyonloginmenuitem", K::Flag,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       setFlag(menus.builder.isAddLaunchAutomaticallyOnLoginMenuItem, v);
     }},
    {240, "autoaddlaunchonloginmenuitem", K::Flag,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       // Writes the same field as row 230. If a record holds both keys, this later row wins.
       setFlag(menus.builder.isAddLaunchAutomaticallyOnLoginMenuItem, v);
     }},
    {250, "autoaddquitmenuitemmenutype", K::TextList,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       setTypeList(menus.builder.addQuitMenuItemMenuTypeArray, v);
     }},
    {260, "autoaddlaunchautomaticallyonloginmenuitemmenutype", K::TextList,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       setTypeList(menus.builder.addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray, v);
     }},
    {270, "autoaddlaunchonloginmenuitemmenutype", K::TextList,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       // Shares its field with row 260 in the same way, so the list given here replaces the one
       // given there.
       setTypeList(menus.builder.addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray, v);
     }},
    {280, "autoaddversionmenuitem", K::Flag,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) { setFlag(menus.builder.isAddVersionMenuItem, v); }},
    {290, "autoaddversionmenuitemmenutype", K::TextList,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       setTypeList(menus.builder.addVersionMenuItemTypeArray, v);
     }},
    {300, "menubaritemimagemaxwidth", K::Number,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) { setLimit(menus.statusItem.menuBarItemImageMaxWidth, v); }},
    {310, "menubaritemimagemaxheight", K::Number,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) { setLimit(menus.statusItem.menuBarItemImageMaxHeight, v); }},
    {320, "menubaritemalternateimagemaxwidth", K::Number,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       setLimit(menus.statusItem.menuBarItemAlternateImageMaxWidth, v);
     }},
    {330, "menubaritemalternateimagemaxheight", K::Number,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       setLimit(menus.statusItem.menuBarItemAlternateImageMaxHeight, v);
     }},
    {340, "removemenubaritem", K::Flag,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       // An unreadable flag counts as false and the item stays. As the creating rows have higher
       // numbers, one record can remove the item and set up a fresh one.
       if (readIntegerFlag(v).value_or(false)) menus.statusItem.removeStatusItem();
     }},
    {350, "menubaritelength", K::Number,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       // Resizes an existing item and creates none. The length of a new item comes from the
       // separate key that lengthEntry looks up.
       menus.statusItem.setLength(StatusItem::getMenuBarItemLength(&v));
     }},
    {360, "menubaritemtitle", K::Text,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord& record) {
       // The label is read before the item is created, so an unusable value does not leave an
       // empty item in the menu bar. The tooltip and HTML rows keep the same order.
       auto title = labelText(v);
       if (!title) return;
       menus.statusItem.statusItemWithLength(lengthEntry(record));
       menus.statusItem.setTitle(*title);
     }},
    {370, "menubaritemhtmltitle", K::Text,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord& record) {
       auto html = labelText(v);
       if (!html) return;
       // Stays empty when the key is absent or has no usable text; relative links in the title are
       // then kept as written.
       std::optional<std::string> baseUrl;
       if (const ScriptValue* base = findKey(record, "menubaritemhtmltitlebaseurl")) baseUrl = labelText(*base);
       menus.statusItem.statusItemWithLength(lengthEntry(record));
       menus.statusItem.setStyledTitle(renderHtml(*html, baseUrl));
     }},
    {380, "menubaritemtooltip", K::Text,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord& record) {
       auto toolTip = labelText(v);
       if (!toolTip) return;
       menus.statusItem.statusItemWithLength(lengthEntry(record));
       menus.statusItem.setToolTip(*toolTip);
     }},
    {390, "menubaritemimage", K::Text,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord& record) {
       // No conversion takes place here: a number is ignored, where the title row would show its
       // text form. Empty text does pass, and it removes the image.
       if (v.isText()) menus.statusItem.setImageFromEntry(v.text(), false, lengthEntry(record));
     }},
    {400, "menubaritemalternateimage", K::Text,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord& record) {
       if (v.isText()) menus.statusItem.setImageFromEntry(v.text(), true, lengthEntry(record));
     }},
    {410, "menuitemlist", K::TextList,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord& record) {
       if (!isMenuList(menus, v, "menuitemlist")) return;
       std::shared_ptr<Menu> menu;
       // An empty list leaves the pointer null, and setMenu then takes the menu off the item. A
       // refused list has returned above and leaves the present menu in place.
       if (!v.list().empty()) menu = menus.builder.menuFromMenuRawTextArray(v.list(), kMenuType);
       menus.statusItem.statusItemWithLength(lengthEntry(record));
       menus.statusItem.setMenu(std::move(menu));
     }},
    {420, "popupmenuitemlist", K::TextList,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord& record) {
       // An empty list ends here, unlike in "menuitemlist", because there is nothing to pop up and
       // no stored menu to clear.
       if (!isMenuList(menus, v, "popupmenuitemlist") || v.list().empty()) return;
       auto menu = menus.builder.menuFromMenuRawTextArray(v.list(), kPopupMenuType);
       menus.statusItem.statusItemWithLength(lengthEntry(record));
       // The menu is shown once and is not recorded as the item's own, so a menu set by
       // "menuitemlist" stays.
       menus.statusItem.popUpStatusItemMenu(std::move(menu));
     }},
    {430, "contextmenuitemlist", K::TextList,
     [](Menus& menus, const ScriptValue& v, const ScriptRecord&) {
       if (!isMenuList(menus, v, "contextmenuitemlist") || v.list().empty()) return;
       // No status item is created for this row, as the context menu does not hang from one.
       menus.contextMenu.scheduleShowContextMenu(menus.builder.menuFromMenuRawTextArray(v.list(), kContextMenuType));
     }},
};

// Read with the title, image and menu keys of a new status item.
constexpr SettingsKeyKind kMenuKeysReadBeside[] = {
    {"menubaritemlength", K::Number},
    {"menubaritemhtmltitlebaseurl", K::Text},
};

}  // namespace

// The span views a static table, so it stays valid while the program runs.
std::span<const SettingsRowFor<MenuSettingsTarget>> menuSettingsRows() { return kMenuSettingsRows; }
std::span<const SettingsKeyKind> menuKeysReadBeside() { return kMenuKeysReadBeside; }

}  // namespace quillet
