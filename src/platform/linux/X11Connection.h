#pragma once
// One connection to the X server, serviced by the GLib main loop: its events go to the listeners
// of the desktop facilities (hot keys, screens), its errors never end the process, and it keeps
// the keyboard layout the server types with. Property changes of the root window are selected,
// so listeners see the window manager's facts change.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/KeyboardLayout.h"

typedef struct _GSource GSource;
// Xlib's own header stays out of ours: its macros (None, Status, True, ...) clash with names.
struct _XDisplay;
union _XEvent;

namespace quillet {
class SystemLog;
}

namespace quillet::platform::linux_desktop {

// Xlib's Window and Atom.
using XWindow = unsigned long;
using XAtom = unsigned long;

class X11Connection {
public:
  // Connects to the X server named (as in $DISPLAY). Nothing, with the reason in error, when it
  // cannot.
  static std::shared_ptr<X11Connection> open(const std::string& displayName, SystemLog& log, std::string* error);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  _XDisplay* display() const { return display_; }
  XWindow root() const { return root_; }
  // False once the server has gone away (logged once). The process keeps running: the applet's
  // other facilities do not need X, and a session's X server (Xwayland) may come and go.
  // From then on nothing may be asked of the display, and the facilities answer nothing.
  bool alive() const { return alive_; }

  XAtom atom(const char* name);
  // The 32-bit items of a window's property of this type (XA_CARDINAL, XA_WINDOW, XA_ATOM);
  // empty when the window or the property is missing or of another type.
  std::vector<unsigned long> property32(XWindow window, const char* name, XAtom type);
  int randrEventBase() const { return randrEventBase_; }
  int xkbEventBase() const { return xkbEventBase_; }

  // Sends the requests made by fn and waits for the server to answer them all, collecting X errors
  // instead of reporting them. Answers the first error code (Success when there was none).
  int withErrorsTrapped(const std::function<void()>& fn);

  using Listener = std::function<void(const _XEvent&)>;
  // Every event read from the server reaches every listener, in the order they were added.
  uint64_t addListener(Listener listener);
  void removeListener(uint64_t id);

  // The layout the core keyboard types with now; refreshed when the keyboard or its map changes.
  // Null when the server's keymap cannot be read.
  const KeyboardLayout* keyboardLayout() const { return layout_.get(); }
  // A fresh copy of that layout, read from the server.
  std::unique_ptr<KeyboardLayout> readKeyboardLayout();

  // Reads the events the server has sent and hands them to the listeners, at most maxEvents of
  // them (the main loop's share, so that a peer that floods the connection leaves the loop's other
  // sources their turn); the rest wait for the next call.
  void dispatchPending(size_t maxEvents = SIZE_MAX);

private:
  X11Connection(_XDisplay* display, SystemLog& log);
  void handleEvent(const _XEvent& event);
  static int onIOError(_XDisplay* display);
  static void onIOErrorExit(_XDisplay* display, void* self);
  void lose();

  _XDisplay* display_;
  SystemLog& log_;
  XWindow root_;
  bool alive_ = true;
  int randrEventBase_ = -1;
  int xkbEventBase_ = -1;
  int32_t keyboardDevice_ = -1;
  int closeHook_ = -1;  // the extension number Xlib gave the hook that runs at the close
  std::unique_ptr<KeyboardLayout> layout_;
  GSource* source_ = nullptr;
  struct Entry {
    uint64_t id;
    Listener listener;
  };
  std::vector<Entry> listeners_;
  uint64_t nextListener_ = 1;
};

}  // namespace quillet::platform::linux_desktop
