#include "earshot/LogWindow.h"

namespace earshot {

LogWindow::LogWindow(std::function<void()> closed) : closed_(std::move(closed)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Earshot");
  gtk_window_set_default_size(GTK_WINDOW(window_), 720, 520);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* view = gtk_text_view_new();
  textView_ = GTK_TEXT_VIEW(view);
  gtk_text_view_set_monospace(textView_, TRUE);
  gtk_text_view_set_editable(textView_, FALSE);
  gtk_text_view_set_cursor_visible(textView_, FALSE);
  gtk_text_view_set_wrap_mode(textView_, GTK_WRAP_CHAR);
  buffer_ = gtk_text_view_get_buffer(textView_);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer_, &end);
  // FALSE gives the mark right gravity, so text inserted at its position lands before it and the
  // mark stays at the end.
  end_ = gtk_text_buffer_create_mark(buffer_, nullptr, &end, FALSE);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window_), scroller);
  g_signal_connect(window_, "destroy", G_CALLBACK(&LogWindow::destroyed), this);
  gtk_widget_show_all(window_);
}

LogWindow::~LogWindow() {
  if (window_) {
    // Disconnected first, so that destroying the window here does not run closed_ as if the user
    // had closed it.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void LogWindow::destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<LogWindow*>(data);
  self->window_ = nullptr;
  self->closed_();
}

void LogWindow::appendText(std::string_view entry) {
  if (!window_) return;
  const std::string shown = windowEntry(entry);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer_, &end);
  gtk_text_buffer_insert(buffer_, &end, shown.data(), int(shown.size()));
  if (const size_t removed = retained_.append(shown)) {
    GtkTextIter start, oldestEnd;
    gtk_text_buffer_get_start_iter(buffer_, &start);
    gtk_text_buffer_get_iter_at_offset(buffer_, &oldestEnd, int(removed));
    gtk_text_buffer_delete(buffer_, &start, &oldestEnd);
  }
}

void LogWindow::showNewest() {
  if (!window_) return;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer_, &end);
  gtk_text_buffer_move_mark(buffer_, end_, &end);
  gtk_text_view_scroll_mark_onscreen(textView_, end_);
}

}  // namespace earshot
