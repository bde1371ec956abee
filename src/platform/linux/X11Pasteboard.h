#pragma once
// The selections on the X server. The text placed on CLIPBOARD or PRIMARY is served by a window of
// our own, unmapped, that answers other programs' requests for as long as it owns the selection,
// over the connection the main loop services. Xlib directly rather than GTK's clipboard: GTK is loaded
// only when a menu goes on screen, and a short text needs no more than one property change.

#include <memory>
#include <optional>
#include <string>

#include "platform/Pasteboard.h"
#include "platform/linux/X11Connection.h"

namespace quillet {
class SystemLog;
}

namespace quillet::platform::linux_desktop {

class X11Pasteboard final : public Pasteboard {
public:
  X11Pasteboard(std::shared_ptr<X11Connection> x, SystemLog& log);
  ~X11Pasteboard() override;
  X11Pasteboard(const X11Pasteboard&) = delete;
  X11Pasteboard& operator=(const X11Pasteboard&) = delete;

  // A text longer than one request to the server carries is not placed (logged): the selection
  // keeps what it had.
  void setText(Selection selection, const std::string& text) override;
  // Our own text while we own the selection; else waits up to a second for its owner to answer
  // (and for each part of a long text), reading only that answer from the connection. Text that
  // is not UTF-8 comes with its bad bytes replaced; one of more than 64 MB is not read (logged).
  std::optional<std::string> text(Selection selection) override;

private:
  void onEvent(const _XEvent& event);
  void answerRequest(const _XEvent& event);
  size_t largestText() const;
  XAtom atomOf(Selection selection);
  // The next event of the type for our window, waiting up to a second.
  bool waitForEvent(int type, _XEvent& event);
  // The answer property, taken off our window: its type and its bytes (when of 8-bit items).
  struct Answer {
    XAtom type;
    std::string bytes;
  };
  std::optional<Answer> takeAnswer();
  std::optional<std::string>& ownText(Selection selection);

  std::shared_ptr<X11Connection> x_;
  SystemLog& log_;
  XWindow window_ = 0;
  uint64_t listener_ = 0;
  // What the window serves while it owns CLIPBOARD and PRIMARY.
  std::optional<std::string> clipboard_, primary_;
};

}  // namespace quillet::platform::linux_desktop
