#pragma once
// The boundary between the runtime and the module that shows menus with GTK. GTK and the
// libraries under it take about 10 MB as soon as they are mapped, so they live in a module of
// their own that is loaded the first time a menu has to be shown on screen.

#include "model/Menu.h"

namespace quillet::platform::linux_desktop {

inline constexpr const char* kGtkMenuModuleName = "quillet-gtk-menus";

// How the module reports the end of a menu it shows, from the main loop after the menu is gone:
// either chosen (with the item the user picked) or closed without a choice, never both.
struct GtkMenuReport {
  void* context = nullptr;
  void (*chosen)(void* context, quillet::MenuItem& item) = nullptr;
  void (*closed)(void* context) = nullptr;
};

// A rectangle of the X root window, in pixels.
struct GtkMenuArea {
  int x = 0, y = 0, width = 1, height = 1;
};

// Where a menu opens: with its top-left corner at the area's (a context menu), or beside the
// area of the status item, on the side away from the screen edge nearest to it, as panels open
// their own menus: below an item at the top of the screen, above one at the bottom, beside one at
// a side. A menu that does not fit there flips to the other side.
enum class GtkMenuPlacement { AtCorner, BesideItem };

// Entry points, looked up by these names. The menu must stay alive until the report or until
// quillet_gtk_menus_close; the module keeps no other reference to it.
extern "C" {
// Shows menu at the area; false when GTK cannot start.
using GtkMenusPopUp = bool (*)(quillet::Menu& menu, GtkMenuArea area, GtkMenuPlacement placement, GtkMenuReport report);
// Takes down the menu shown now, if any, without a report.
using GtkMenusClose = void (*)();
}
inline constexpr const char* kGtkMenusPopUpSymbol = "quillet_gtk_menus_pop_up";
inline constexpr const char* kGtkMenusCloseSymbol = "quillet_gtk_menus_close";

}  // namespace quillet::platform::linux_desktop

// The module also shows the dictionary's definition window.
namespace quillet::platform::linux_desktop {

extern "C" {
// Shows a small undecorated window with the term as heading and the definition (or a line saying
// there is none: definition null) with its top-left corner at x, y (X root pixels), replacing the
// one shown before; Escape or a click elsewhere closes it. False when GTK cannot start.
using GtkDictionaryPanelShow = bool (*)(const char* term, const char* definition, int x, int y);
}
inline constexpr const char* kGtkDictionaryPanelShowSymbol = "quillet_gtk_dictionary_panel_show";

}  // namespace quillet::platform::linux_desktop
