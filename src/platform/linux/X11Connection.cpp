#include "platform/linux/X11Connection.h"

#include <X11/Xlib.h>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>

#include "library/SystemLog.h"

// Xlib's, declared in its Xlibint.h, which cannot go beside the standard library's headers: it
// defines min and max as macros.
using CloseDisplayHook = int (*)(Display*, XExtCodes*);
extern "C" CloseDisplayHook XESetCloseDisplay(Display* display, int extension, CloseDisplayHook hook);

namespace quillet::platform::linux_desktop {
namespace {

// Xlib's error handlers are process-wide. Ours take the errors of our connections and pass every
// other display's to the handler installed before them (a toolkit's, for its own display).
std::vector<X11Connection*> gConnections;
XErrorHandler gPreviousErrorHandler = nullptr;
XIOErrorHandler gPreviousIOErrorHandler = nullptr;

struct ErrorTrap {
  Display* display;
  int code = Success;
};
ErrorTrap* gTrap = nullptr;

bool isOurs(Display* display) {
  return std::ranges::any_of(gConnections, [&](X11Connection* c) { return c->display() == display; });
}

int onError(Display* display, XErrorEvent* event) {
  if (gTrap && gTrap->display == display) {
    if (gTrap->code == Success) gTrap->code = event->error_code;
    return 0;
  }
  // Untrapped errors of ours are races with other clients (a window gone between two requests).
  if (isOurs(display)) return 0;
  return gPreviousErrorHandler ? gPreviousErrorHandler(display, event) : 0;
}

struct XSource {
  GSource source;
  X11Connection* connection;
  gpointer fdTag;
};

gboolean prepareSource(GSource* source, gint* timeout) {
  *timeout = -1;
  X11Connection* c = reinterpret_cast<XSource*>(source)->connection;
  return !c->alive() || XEventsQueued(c->display(), QueuedAlready) > 0;
}

gboolean checkSource(GSource* source) {
  auto* s = reinterpret_cast<XSource*>(source);
  X11Connection* c = s->connection;
  // Events can wait in Xlib's queue, read there by a reply to some other request.
  return !c->alive() || g_source_query_unix_fd(source, s->fdTag) != 0 ||
         XEventsQueued(c->display(), QueuedAlready) > 0;
}

// Events handled in one turn of the main loop. A tray or window manager that answers every
// request of ours with events at once would otherwise keep the loop here: control requests,
// quit requests and signals wait behind it.
constexpr size_t kEventsPerDispatch = 64;

gboolean dispatchSource(GSource* source, GSourceFunc, gpointer) {
  X11Connection* c = reinterpret_cast<XSource*>(source)->connection;
  if (c->alive()) c->dispatchPending(kEventsPerDispatch);
  return c->alive() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

GSourceFuncs kSourceFuncs = {prepareSource, checkSource, dispatchSource, nullptr, nullptr, nullptr};

// Libraries that keep state per display (cairo) let it go in a hook of the close, with a round
// trip whose events stay queued: Xlib frees the events queued before the close began only. Hooks
// run last added first, so this one, added with the connection, runs after theirs.
int discardEventsAtClose(Display* display, XExtCodes*) {
  XSync(display, True);
  return 0;
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::open(const std::string& displayName, SystemLog& log,
                                                   std::string* error) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) {
    if (error) *error = "cannot open the X display \"" + displayName + "\"";
    return nullptr;
  }
  return std::shared_ptr<X11Connection>(new X11Connection(display, log));
}

X11Connection::X11Connection(Display* display, SystemLog& log)
    : display_(display), log_(log), root_(DefaultRootWindow(display)) {
  if (gConnections.empty()) {
    XErrorHandler previous = XSetErrorHandler(onError);
    if (previous != onError) gPreviousErrorHandler = previous;
    XIOErrorHandler previousIO = XSetIOErrorHandler(onIOError);
    if (previousIO != onIOError) gPreviousIOErrorHandler = previousIO;
  }
  gConnections.push_back(this);
  // Without this Xlib ends the process once the IO error handler returns.
  XSetIOErrorExitHandler(display_, onIOErrorExit, this);

  int randrErrorBase = 0;
  if (!XRRQueryExtension(display_, &randrEventBase_, &randrErrorBase)) randrEventBase_ = -1;
  int opcode = 0, xkbErrorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &xkbEventBase_, &xkbErrorBase, &major, &minor)) {
    const unsigned mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, mask, mask);
  } else {
    xkbEventBase_ = -1;
  }
  xcb_connection_t* xcb = XGetXCBConnection(display_);
  if (xkb_x11_setup_xkb_extension(xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    keyboardDevice_ = xkb_x11_get_core_keyboard_device_id(xcb);
  layout_ = readKeyboardLayout();
  XSelectInput(display_, root_, PropertyChangeMask);
  if (XExtCodes* codes = XAddExtension(display_)) {
    closeHook_ = codes->extension;
    XESetCloseDisplay(display_, closeHook_, discardEventsAtClose);
  }

  source_ = g_source_new(&kSourceFuncs, sizeof(XSource));
  auto* s = reinterpret_cast<XSource*>(source_);
  s->connection = this;
  s->fdTag = g_source_add_unix_fd(source_, ConnectionNumber(display_), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_attach(source_, nullptr);
  XFlush(display_);
}

X11Connection::~X11Connection() {
  g_source_destroy(source_);
  g_source_unref(source_);
  std::erase(gConnections, this);
  // A server that has gone answers no round trip.
  if (!alive_ && closeHook_ >= 0) XESetCloseDisplay(display_, closeHook_, nullptr);
  // Safe after the server has gone too: Xlib then only frees the connection.
  XCloseDisplay(display_);
}

Atom X11Connection::atom(const char* name) { return alive_ ? XInternAtom(display_, name, False) : None; }

std::vector<unsigned long> X11Connection::property32(Window window, const char* name, Atom type) {
  std::vector<unsigned long> items;
  if (!alive_) return items;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Missing windows raise an error that the handler ignores; the call then fails.
  const int status = XGetWindowProperty(display_, window, atom(name), 0, 1 << 16, False, type, &actualType, &format,
                                        &count, &after, &data);
  if (status == Success && data && actualType == type && format == 32) {
    // Xlib hands 32-bit items over as longs, sign-extended; the items are unsigned.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) items.push_back(uint32_t(values[i]));
  }
  if (data) XFree(data);
  return items;
}

int X11Connection::withErrorsTrapped(const std::function<void()>& fn) {
  if (!alive_) return BadImplementation;
  ErrorTrap trap{display_};
  ErrorTrap* outer = gTrap;
  gTrap = &trap;
  // Installed for the length of the trap: a toolkit may have put its own handler in place since.
  XErrorHandler before = XSetErrorHandler(onError);
  fn();
  if (alive_) XSync(display_, False);
  XSetErrorHandler(before);
  gTrap = outer;
  return alive_ ? trap.code : BadImplementation;
}

uint64_t X11Connection::addListener(Listener listener) {
  listeners_.push_back({nextListener_, std::move(listener)});
  return nextListener_++;
}

void X11Connection::removeListener(uint64_t id) {
  std::erase_if(listeners_, [&](const Entry& e) { return e.id == id; });
}

std::unique_ptr<KeyboardLayout> X11Connection::readKeyboardLayout() {
  if (!alive_ || keyboardDevice_ < 0) return nullptr;
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      &xkb_context_unref);
  if (!context) return nullptr;
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context.get(), XGetXCBConnection(display_), keyboardDevice_,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return nullptr;
  return std::make_unique<KeyboardLayout>(keymap);
}

void X11Connection::dispatchPending(size_t maxEvents) {
  for (size_t handled = 0; handled < maxEvents && alive_ && XPending(display_); ++handled) {
    XEvent event;
    XNextEvent(display_, &event);
    handleEvent(event);
  }
  if (alive_) XFlush(display_);
}

void X11Connection::handleEvent(const XEvent& event) {
  if (xkbEventBase_ >= 0 && event.type == xkbEventBase_) {
    const int kind = reinterpret_cast<const XkbEvent&>(event).any.xkb_type;
    if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) layout_ = readKeyboardLayout();
  }
  // Ids first: a listener may add or remove listeners, its own included.
  std::vector<uint64_t> ids;
  for (const auto& e : listeners_) ids.push_back(e.id);
  for (uint64_t id : ids) {
    if (!alive_) return;
    auto it = std::ranges::find(listeners_, id, &Entry::id);
    if (it == listeners_.end()) continue;
    Listener listener = it->listener;  // a copy: the entry may go while it runs
    listener(event);
  }
}

int X11Connection::onIOError(Display* display) {
  for (X11Connection* c : gConnections)
    if (c->display_ == display) {
      c->lose();
      return 0;
    }
  return gPreviousIOErrorHandler ? gPreviousIOErrorHandler(display) : 0;
}

void X11Connection::onIOErrorExit(Display*, void*) {
  // Returning keeps the process alive; Xlib no longer uses the broken connection.
}

void X11Connection::lose() {
  if (!alive_) return;
  alive_ = false;
  log_.write("The X server connection is lost: hot keys, screens, pointer and applications are no longer read");
}

}  // namespace quillet::platform::linux_desktop
