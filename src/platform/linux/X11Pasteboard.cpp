#include "platform/linux/X11Pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <glib.h>
#include <poll.h>

#include <chrono>
#include <iterator>

#include "library/GlibPtr.h"
#include "library/SystemLog.h"

namespace quillet::platform::linux_desktop {
namespace {

constexpr std::chrono::milliseconds kSelectionAnswerWait{1000};
// The longest text read from another program's selection.
constexpr size_t kMostSelectionBytes = size_t(64) << 20;
// The property of our window that the owner of a selection writes its answer to.
constexpr const char* kAnswerProperty = "QUILLET_SELECTION";

}  // namespace

X11Pasteboard::X11Pasteboard(std::shared_ptr<X11Connection> x, SystemLog& log) : x_(std::move(x)), log_(log) {
  if (!x_->alive()) return;
  window_ = XCreateSimpleWindow(x_->display(), x_->root(), -10, -10, 1, 1, 0, 0, 0);
  // The parts of a long answer are announced by changes of its property.
  XSelectInput(x_->display(), window_, PropertyChangeMask);
  listener_ = x_->addListener([this](const XEvent& event) { onEvent(event); });
}

X11Pasteboard::~X11Pasteboard() {
  // The listener captures this, so it must go before the object does.
  if (listener_) x_->removeListener(listener_);
  if (window_ && x_->alive()) {
    XDestroyWindow(x_->display(), window_);
    XFlush(x_->display());
  }
}

size_t X11Pasteboard::largestText() const {
  Display* d = x_->display();
  // The extended size is zero when the server has no big requests. A limit of 65535 units gives
  // (65535 - 6) * 4 = 262116 bytes.
  const long units = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
  // A request's length counts 4-byte units; the property change's own fields take 6 of them.
  return size_t(units - 6) * 4;
}

XAtom X11Pasteboard::atomOf(Selection selection) {
  return selection == Selection::Clipboard ? x_->atom("CLIPBOARD") : XAtom(XA_PRIMARY);
}

std::optional<std::string>& X11Pasteboard::ownText(Selection selection) {
  return selection == Selection::Clipboard ? clipboard_ : primary_;
}

void X11Pasteboard::setText(Selection selection, const std::string& text) {
  if (!window_ || !x_->alive()) return;
  const char* name = selection == Selection::Clipboard ? "clipboard" : "primary selection";
  if (text.size() > largestText()) {
    log_.write(fmt::format("A text of {} bytes is too long for the {}; it keeps what it had", text.size(), name));
    return;
  }
  Display* d = x_->display();
  const XAtom atom = atomOf(selection);
  XSetSelectionOwner(d, atom, window_, CurrentTime);
  // A round trip: once it returns, a paste that another program asks for finds the new owner.
  if (XGetSelectionOwner(d, atom) != window_) {
    log_.write(fmt::format("The {} could not be taken over", name));
    ownText(selection).reset();
    return;
  }
  ownText(selection) = text;
}

void X11Pasteboard::onEvent(const XEvent& event) {
  if (event.type == SelectionRequest && event.xselectionrequest.owner == window_) answerRequest(event);
  if (event.type != SelectionClear || event.xselectionclear.window != window_) return;
  for (Selection selection : {Selection::Clipboard, Selection::Primary})
    if (event.xselectionclear.selection == atomOf(selection)) ownText(selection).reset();
}

void X11Pasteboard::answerRequest(const XEvent& event) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  // Clients of the oldest conventions name no property: the answer goes to one named as the target.
  const Atom property = request.property != None ? request.property : request.target;
  const XAtom utf8 = x_->atom("UTF8_STRING"), plainText = x_->atom("text/plain;charset=utf-8");
  Display* d = x_->display();
  // The requestor may be gone by now: its errors are no concern of ours.
  x_->withErrorsTrapped([&] {
    const std::optional<std::string>* served = nullptr;
    for (Selection selection : {Selection::Clipboard, Selection::Primary})
      if (request.selection == atomOf(selection)) served = &ownText(selection);
    if (served && *served) {
      if (request.target == x_->atom("TARGETS")) {
        const Atom targets[] = {x_->atom("TARGETS"), utf8, plainText};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets), int(std::size(targets)));
        reply.xselection.property = property;
      } else if (request.target == utf8 || request.target == plainText) {
        XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>((*served)->data()), int((*served)->size()));
        reply.xselection.property = property;
      }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  });
}

bool X11Pasteboard::waitForEvent(int type, XEvent& event) {
  Display* d = x_->display();
  const auto deadline = std::chrono::steady_clock::now() + kSelectionAnswerWait;
  while (!XCheckTypedWindowEvent(d, window_, type, &event)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{ConnectionNumber(d), POLLIN, 0};
    poll(&readable, 1, int(left.count()));
  }
  return true;
}

std::optional<X11Pasteboard::Answer> X11Pasteboard::takeAnswer() {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x_->display(), window_, x_->atom(kAnswerProperty), 0, long(largestText() / 4), True,
                         AnyPropertyType, &type, &format, &items, &after, &data) != Success)
    return std::nullopt;
  Answer answer{type, format == 8 && data ? std::string(reinterpret_cast<const char*>(data), items) : std::string()};
  if (data) XFree(data);
  return answer;
}

std::optional<std::string> X11Pasteboard::text(Selection selection) {
  if (!window_ || !x_->alive()) return std::nullopt;
  Display* d = x_->display();
  const XAtom atom = atomOf(selection);
  // The request would come back to this window, which answers only from the main loop.
  if (ownText(selection) && XGetSelectionOwner(d, atom) == window_) return ownText(selection);
  XEvent event;
  const XAtom answerProperty = x_->atom(kAnswerProperty), utf8 = x_->atom("UTF8_STRING");
  XConvertSelection(d, atom, utf8, answerProperty, window_, CurrentTime);
  XFlush(d);
  if (!waitForEvent(SelectionNotify, event) || event.xselection.property == None) return std::nullopt;
  auto answer = takeAnswer();
  if (!answer) return std::nullopt;

  std::string text;
  if (answer->type == x_->atom("INCR")) {
    // A long text comes in parts: each one after we took the one before, an empty one last, each
    // within a second.
    for (;;) {
      if (!waitForEvent(PropertyNotify, event)) return std::nullopt;
      if (event.xproperty.atom != answerProperty || event.xproperty.state != PropertyNewValue) continue;
      auto part = takeAnswer();
      // The notice of the INCR property itself finds it taken already.
      if (part && part->type == None) continue;
      if (!part || part->type != utf8) return std::nullopt;
      if (part->bytes.empty()) break;
      if (text.size() + part->bytes.size() > kMostSelectionBytes) {
        log_.write(fmt::format("A selection of more than {} bytes is not read", kMostSelectionBytes));
        return std::nullopt;
      }
      text += part->bytes;
    }
  } else if (answer->type == utf8) {
    text = std::move(answer->bytes);
  } else {
    return std::nullopt;
  }
  GlibPtr<gchar> valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  return std::string(valid.get());
}

}  // namespace quillet::platform::linux_desktop
