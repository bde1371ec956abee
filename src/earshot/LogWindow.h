#pragma once
// Earshot's window: a monospace, read-only text view that keeps the newest entries, at most
// kMaxWindowEntries of them and kMaxWindowBytes in all (the oldest are removed from the top as new
// ones arrive, so a long session does not grow without limit), and scrolls to the end after every
// batch.

#include <gtk/gtk.h>

#include <functional>

#include "earshot/EntryOutput.h"
#include "earshot/RetainedEntries.h"

namespace earshot {

class LogWindow final : public EntryOutput {
public:
  // Shows the window; closed is called when the user closes it.
  explicit LogWindow(std::function<void()> closed);
  LogWindow(const LogWindow&) = delete;
  LogWindow& operator=(const LogWindow&) = delete;
  ~LogWindow() override;

  void appendText(std::string_view entry) override;
  void showNewest() override;

private:
  static void destroyed(GtkWidget*, gpointer self);

  std::function<void()> closed_;
  GtkWidget* window_ = nullptr;
  GtkTextView* textView_ = nullptr;
  GtkTextBuffer* buffer_ = nullptr;
  GtkTextMark* end_ = nullptr;
  RetainedEntries retained_{kMaxWindowEntries, kMaxWindowBytes};
};

}  // namespace earshot
