// The dictionary's definition window: a small undecorated window near the looked-up text, with
// the term as heading and the definition below, closed by Escape or by a click elsewhere (the
// window losing the focus). One at a time: a new one replaces the old.

#include <gtk/gtk.h>

#include <string>

#include "platform/linux/GtkMenuModule.h"

namespace {

constexpr int kMaxTextWidthChars = 60;
constexpr int kMaxHeightPixels = 400;

GtkWidget* gWindow = nullptr;

void closeWindow() {
  if (gWindow) gtk_widget_destroy(gWindow);
  gWindow = nullptr;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  closeWindow();
  return TRUE;
}

gboolean onFocusOut(GtkWidget* window, GdkEventFocus*, gpointer) {
  // Destroying the window inside its own focus handler is left to the next turn of the loop, when
  // it may have been replaced already: only this window is closed then.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer lost) -> gboolean {
        if (lost == gWindow) closeWindow();
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
  return FALSE;
}

GtkWidget* wrappedLabel(const std::string& markup, bool selectable) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kMaxTextWidthChars);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_selectable(GTK_LABEL(label), selectable);
  // A selectable label selects all its text when focused; the window opens with nothing selected.
  if (selectable)
    g_signal_connect_after(label, "grab-focus",
                           G_CALLBACK(+[](GtkWidget* focused, gpointer) { gtk_label_select_region(GTK_LABEL(focused), 0, 0); }),
                           nullptr);
  return label;
}

std::string escaped(const char* text) {
  gchar* e = g_markup_escape_text(text, -1);
  std::string out(e);
  g_free(e);
  return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool quillet_gtk_dictionary_panel_show(const char* term, const char* definition,
                                                                               int x, int y) {
  static const bool started = gtk_init_check(nullptr, nullptr);
  if (!started) return false;
  closeWindow();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_title(GTK_WINDOW(window), term);
  gtk_window_move(GTK_WINDOW(window), x, y);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_box_pack_start(GTK_BOX(box), wrappedLabel("<b>" + escaped(term) + "</b>", false), FALSE, FALSE, 0);
  const std::string body = definition ? escaped(definition) : "<i>No definition found.</i>";
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // The window takes the text's natural size (up to its limits), not the narrowest wrapping.
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), kMaxHeightPixels);
  gtk_container_add(GTK_CONTAINER(scrolled), wrappedLabel(body, true));
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocusOut), nullptr);
  gWindow = window;
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return true;
}

}
