#pragma once
// Made-up keys on a Wayland session, through a keyboard of the runtime's own that the compositor
// merges into the user's seat (zwp_virtual_keyboard_v1, offered by wlroots' compositors such as
// sway). The keyboard types with a keymap the runtime gives it: the default layout's
// (XKB_DEFAULT_LAYOUT, or "us"), the one by which characters are looked up. Its modifiers are its
// own, so the keys the user holds add nothing to what it types. Each operation returns once the
// compositor has taken it.
//
// Keys go to the window that has the focus; the compositor gives it to another application's
// window when its window list (zwlr_foreign_toplevel_manager_v1) is offered. The mouse is a pointer
// of the runtime's own (zwlr_virtual_pointer_v1) where the compositor offers one, placed in the
// desktop's frame: its position is the part of the frame's width and height, which the
// compositor maps onto its outputs.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "library/SystemLog.h"
#include "platform/InputSynthesis.h"
#include "platform/linux/ClickSequence.h"
#include "platform/linux/WaylandConnection.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwp_virtual_keyboard_v1;
struct zwlr_virtual_pointer_v1;

namespace quillet::platform::linux_desktop {

class WaylandInputSynthesis final : public InputSynthesis {
public:
  // The desktop's frame, in desktop coordinates; nothing while no screen is known.
  using DesktopFrame = std::function<std::optional<Rect>()>;
  // The application id of a process's windows; nothing when it shows none.
  using WindowsOfProcess = std::function<std::optional<std::string>(int64_t pid)>;
  // Nothing when the compositor offers no virtual keyboard or the keymap cannot be made. Without a
  // virtual pointer the mouse is absent, said once in the log.
  static std::unique_ptr<WaylandInputSynthesis> make(std::shared_ptr<WaylandConnection> wayland, DesktopFrame frame,
                                                     WindowsOfProcess windowsOf, SystemLog& log);
  ~WaylandInputSynthesis() override;
  WaylandInputSynthesis(const WaylandInputSynthesis&) = delete;
  WaylandInputSynthesis& operator=(const WaylandInputSynthesis&) = delete;

  // Asked of the compositor through its window list, where it has one; waits a moment for the
  // window to become the active one.
  void focusApplication(int64_t processIdentifier) override;
  void postKey(uint16_t keyCode, bool down) override;
  // The keyboard's modifiers are its own: nothing the user holds needs to go up.
  void beginTyping() override {}
  void endTyping() override {}
  // Typed with a keymap of that one character for the moment of the key, then the layout's again.
  bool typeUnmappedCharacter(char32_t character) override;
  void movePointer(Point at) override;
  // A click count is made of quick clicks (ClickSequence).
  void pressButton(MouseButton button, Point at, int64_t clickCount, uint64_t modifierFlags) override;
  void releaseButton(MouseButton button, Point at) override;

private:
  WaylandInputSynthesis(std::shared_ptr<WaylandConnection> wayland, zwp_virtual_keyboard_v1* keyboard,
                        xkb_context* context, xkb_keymap* keymap, DesktopFrame frame, WindowsOfProcess windowsOf);
  void sendButton(MouseButton button, bool down);
  // Gives the keyboard a keymap written out as text.
  bool sendKeymap(const std::string& text);
  void sendModifiers();
  // Sends what is queued and waits until the compositor has handled it.
  void settle();

  std::shared_ptr<WaylandConnection> wayland_;
  zwp_virtual_keyboard_v1* keyboard_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  DesktopFrame frame_;
  WindowsOfProcess windowsOf_;
  ClickSequence clicks_;
  xkb_context* context_;
  xkb_keymap* keymap_;
  xkb_state* state_;
  std::string keymapText_;
  uint32_t sentModifiers_[4] = {};
};

}  // namespace quillet::platform::linux_desktop
