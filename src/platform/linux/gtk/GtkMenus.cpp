// The menu module: builds a GTK menu from the runtime's menu model and shows it at a point of the
// screen. Loaded on demand by LinuxMenuPresenter; GTK runs on the process's one main loop.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/linux/GtkMenuModule.h"

namespace {

using quillet::Menu;
using quillet::MenuItem;
using quillet::MenuItemState;
using quillet::StyledText;
using quillet::platform::linux_desktop::GtkMenuArea;
using quillet::platform::linux_desktop::GtkMenuPlacement;
using quillet::platform::linux_desktop::GtkMenuReport;

// The menu on screen. Only one: a new one takes the old one down first.
struct ShownMenu {
  GtkWidget* anchor = nullptr;  // a 1 x 1 pop-up window at the point, which the menu hangs from
  GtkWidget* menu = nullptr;  // one reference of ours
  MenuItem* chosen = nullptr;
  GtkMenuReport report;
  guint reportSource = 0;
};
ShownMenu* gShown = nullptr;

std::string escaped(const std::string& text) {
  gchar* e = g_markup_escape_text(text.c_str(), gssize(text.size()));
  std::string result(e);
  g_free(e);
  return result;
}

// Pango markup of a styled title: GTK labels show every style menus can carry.
std::string markupOf(const StyledText& text) {
  std::string markup;
  for (const auto& run : text.runs) {
    const auto& s = run.style;
    std::string span = "<span";
    if (s.bold) span += " weight=\"bold\"";
    if (s.italic) span += " style=\"italic\"";
    if (s.underline) span += " underline=\"single\"";
    if (s.strikethrough) span += " strikethrough=\"true\"";
    if (s.color) span += " foreground=\"" + escaped(*s.color) + "\"";
    double size = s.size;
    if (s.baseline != 0) {
      size *= 0.75;
      span += " rise=\"" + std::to_string(s.baseline * 3 * PANGO_SCALE) + "\"";
    }
    if (size > 0 && std::isfinite(size)) span += " size=\"" + std::to_string(long(size * PANGO_SCALE)) + "\"";
    markup += span + ">" + escaped(run.text) + "</span>";
  }
  return markup;
}

void onItemActivated(GtkMenuItem*, gpointer item) {
  if (gShown) gShown->chosen = static_cast<MenuItem*>(item);
}

GtkWidget* buildMenu(Menu& menu);

GtkWidget* buildItem(MenuItem& item) {
  if (item.separator) return gtk_separator_menu_item_new();
  GtkWidget* widget;
  if (item.state == MenuItemState::Off) {
    widget = gtk_menu_item_new();
  } else {
    widget = gtk_check_menu_item_new();
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    gtk_check_menu_item_set_inconsistent(GTK_CHECK_MENU_ITEM(widget), item.state == MenuItemState::Mixed);
  }
  GtkWidget* label = gtk_label_new(nullptr);
  if (item.styledTitle)
    gtk_label_set_markup(GTK_LABEL(label), markupOf(*item.styledTitle).c_str());
  else
    gtk_label_set_text(GTK_LABEL(label), item.title.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (item.image && item.image->pixels && item.image->width >= 1 && item.image->height >= 1) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(item.image->pixels.get(), int(item.image->width),
                                                int(item.image->height), GDK_INTERP_BILINEAR);
    if (scaled) {
      gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(scaled), FALSE, FALSE, 0);
      g_object_unref(scaled);
    }
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
  } else {
    gtk_container_add(GTK_CONTAINER(widget), label);
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.submenu)
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), buildMenu(*item.submenu));
  else
    g_signal_connect(widget, "activate", G_CALLBACK(onItemActivated), &item);
  return widget;
}

GtkWidget* buildMenu(Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  for (auto& item : menu.items) gtk_menu_shell_append(GTK_MENU_SHELL(widget), buildItem(item));
  gtk_widget_show_all(widget);
  return widget;
}

// Ends the shown menu; its widgets go, and so do the signal handlers pointing into the model.
ShownMenu* takeDown() {
  ShownMenu* shown = gShown;
  gShown = nullptr;
  if (!shown) return nullptr;
  if (shown->reportSource) g_source_remove(shown->reportSource);
  gtk_widget_destroy(shown->menu);
  g_object_unref(shown->menu);
  gtk_widget_destroy(shown->anchor);
  return shown;
}

gboolean reportEnd(gpointer) {
  gShown->reportSource = 0;
  ShownMenu* shown = takeDown();
  const GtkMenuReport report = shown->report;
  MenuItem* chosen = shown->chosen;
  delete shown;
  // The menu's grab of the keyboard ends with it; the server has taken the ungrab before the
  // script hears of the choice, so that keys it types reach the focused window, not the menu.
  if (chosen) gdk_display_sync(gdk_display_get_default());
  if (chosen)
    report.chosen(report.context, *chosen);
  else
    report.closed(report.context);
  return G_SOURCE_REMOVE;
}

// GTK deactivates the menu before it activates the chosen item, so the end is reported from
// the loop, once both have happened.
void onMenuDeactivated(GtkMenuShell*, gpointer) {
  if (gShown && !gShown->reportSource) gShown->reportSource = g_idle_add(reportEnd, nullptr);
}

struct Gravities {
  GdkGravity area, menu;
};

// The side of the item's area away from the nearest edge of its monitor; top and bottom edges
// win a tie, as most panels lie along them.
Gravities besideItem(GdkDisplay* display, GtkMenuArea area) {
  GdkRectangle screen{0, 0, 0, 0};
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, area.x + area.width / 2, area.y + area.height / 2))
    gdk_monitor_get_geometry(monitor, &screen);
  const int top = area.y - screen.y, bottom = screen.y + screen.height - (area.y + area.height);
  const int left = area.x - screen.x, right = screen.x + screen.width - (area.x + area.width);
  if (std::min(top, bottom) <= std::min(left, right))
    return top <= bottom ? Gravities{GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST}
                         : Gravities{GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_SOUTH_WEST};
  return left <= right ? Gravities{GDK_GRAVITY_NORTH_EAST, GDK_GRAVITY_NORTH_WEST}
                       : Gravities{GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_EAST};
}

// The event a menu is popped up for: GTK takes the devices it grabs from it. A key press, so that
// no button counts as held: the click that asked for the menu has ended.
GdkEvent* triggerEvent(GdkWindow* window) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.time = GDK_CURRENT_TIME;
  if (GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))))
    gdk_event_set_device(event, keyboard);
  return event;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool quillet_gtk_menus_pop_up(Menu& menu, GtkMenuArea area,
                                                                     GtkMenuPlacement placement, GtkMenuReport report) {
  static const bool started = gtk_init_check(nullptr, nullptr);
  if (!started) return false;
  delete takeDown();
  auto* shown = new ShownMenu{};
  shown->report = report;
  // The menu hangs from the area, measured from this window at its corner.
  shown->anchor = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(shown->anchor), 1, 1);
  gtk_window_move(GTK_WINDOW(shown->anchor), area.x, area.y);
  gtk_widget_set_opacity(shown->anchor, 0);
  gtk_widget_show(shown->anchor);
  // A menu that hangs from no widget keeps the floating reference it was made with, which its
  // destruction leaves behind with every widget of the menu: the menu is ours until taken down.
  shown->menu = GTK_WIDGET(g_object_ref_sink(buildMenu(menu)));
  g_signal_connect(shown->menu, "deactivate", G_CALLBACK(onMenuDeactivated), nullptr);
  gShown = shown;
  GdkWindow* anchor = gtk_widget_get_window(shown->anchor);
  const GdkRectangle rect{0, 0, std::max(area.width, 1), std::max(area.height, 1)};
  const Gravities gravities = placement == GtkMenuPlacement::BesideItem
                                  ? besideItem(gdk_window_get_display(anchor), area)
                                  : Gravities{GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST};
  GdkEvent* trigger = triggerEvent(anchor);
  gtk_menu_popup_at_rect(GTK_MENU(shown->menu), anchor, &rect, gravities.area, gravities.menu, trigger);
  gdk_event_free(trigger);
  // A menu that could not take the pointer and keyboard is not on screen: it ends at once.
  if (!gtk_widget_get_visible(shown->menu)) onMenuDeactivated(nullptr, nullptr);
  return true;
}

__attribute__((visibility("default"))) void quillet_gtk_menus_close() { delete takeDown(); }

}
